#include "ContainerIndex.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// More than any index of ours holds (an hour of MP4 keeps about 2 MB): a
// larger one is no file this reader was made for.
const qint64 kMaxIndex = 64 * 1024 * 1024;

quint32 be32(const char *p) { return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(p)); }
quint64 be64(const char *p) { return qFromBigEndian<quint64>(reinterpret_cast<const uchar *>(p)); }
quint32 le32(const char *p) { return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(p)); }

// A box or chunk inside a block read into memory.
struct Span
{
    const char *data = nullptr;
    qint64 size = 0;
};

// MP4: boxes of a 32-bit size (1: a 64-bit size follows) and a type.
bool nextBox(Span &rest, char type[4], Span *body)
{
    if (rest.size < 8)
        return false;
    quint64 size = be32(rest.data);
    qint64 header = 8;
    if (size == 1) {
        if (rest.size < 16)
            return false;
        size = be64(rest.data + 8);
        header = 16;
    } else if (size == 0) {
        size = quint64(rest.size);
    }
    if (size < quint64(header) || size > quint64(rest.size))
        return false;
    std::memcpy(type, rest.data + 4, 4);
    body->data = rest.data + header;
    body->size = qint64(size) - header;
    rest.data += size;
    rest.size -= qint64(size);
    return true;
}

bool findBox(Span within, const char *type, Span *body)
{
    char found[4];
    Span box;
    while (nextBox(within, found, &box)) {
        if (std::memcmp(found, type, 4) == 0) {
            *body = box;
            return true;
        }
    }
    return false;
}

// Length in seconds of an mvhd or mdhd box (version 0 or 1), -1 if unread.
double boxSeconds(const Span &box, qint64 timescaleAt0, qint64 timescaleAt1)
{
    if (box.size < 4)
        return -1;
    const bool v1 = box.data[0] == 1;
    const qint64 at = v1 ? timescaleAt1 : timescaleAt0;
    if (box.size < at + (v1 ? 12 : 8))
        return -1;
    const quint32 scale = be32(box.data + at);
    const quint64 length = v1 ? be64(box.data + at + 4) : be32(box.data + at + 4);
    return scale ? double(length) / scale : -1;
}

// One track: its kind, and whether every sample its table counts lies in the
// file's data.
bool readTrack(const Span &trak, qint64 dataEnd, quint64 dataBytes, quint64 *sampleBytes,
               QByteArray *handler)
{
    Span mdia, hdlr, minf, stbl, stsz;
    if (!findBox(trak, "mdia", &mdia) || !findBox(mdia, "hdlr", &hdlr) || hdlr.size < 12
        || !findBox(mdia, "minf", &minf) || !findBox(minf, "stbl", &stbl)
        || !findBox(stbl, "stsz", &stsz) || stsz.size < 12)
        return false;
    *handler = QByteArray(hdlr.data + 8, 4);
    const quint32 fixed = be32(stsz.data + 4);
    const quint32 count = be32(stsz.data + 8);
    if (count == 0)
        return false;
    quint64 bytes = 0;
    if (fixed) {
        bytes = quint64(fixed) * count;
    } else {
        if (stsz.size < 12 + qint64(count) * 4)
            return false;
        for (quint32 i = 0; i < count; ++i)
            bytes += be32(stsz.data + 12 + qint64(i) * 4);
    }
    *sampleBytes += bytes;
    if (*sampleBytes > dataBytes)
        return false;
    // Where its chunks begin: each inside the file's data.
    Span chunks;
    const bool wide = findBox(stbl, "co64", &chunks);
    if (!wide && !findBox(stbl, "stco", &chunks))
        return false;
    if (chunks.size < 8)
        return false;
    const quint32 n = be32(chunks.data + 4);
    const int step = wide ? 8 : 4;
    if (n == 0 || chunks.size < 8 + qint64(n) * step)
        return false;
    for (quint32 i = 0; i < n; ++i) {
        const char *p = chunks.data + 8 + qint64(i) * step;
        const quint64 offset = wide ? be64(p) : be32(p);
        if (offset >= quint64(dataEnd))
            return false;
    }
    return true;
}

OutputCheck::Look readMp4(QFile &file)
{
    OutputCheck::Look look;
    const qint64 fileSize = file.size();
    // The top-level boxes, by their headers alone: the data is skipped.
    qint64 at = 0, moovAt = -1, moovSize = 0, dataEnd = 0;
    quint64 dataBytes = 0;
    while (at < fileSize) {
        char head[16];
        if (!file.seek(at) || file.read(head, 16) < 8)
            return look;
        quint64 size = be32(head);
        qint64 header = 8;
        if (size == 1) {
            size = be64(head + 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(fileSize - at);
        }
        // A box that runs past the end: the file was cut off.
        if (size < quint64(header) || size > quint64(fileSize - at))
            return look;
        if (std::memcmp(head + 4, "moov", 4) == 0) {
            moovAt = at + header;
            moovSize = qint64(size) - header;
        } else if (std::memcmp(head + 4, "mdat", 4) == 0) {
            dataBytes += size - quint64(header);
            dataEnd = at + qint64(size);
        }
        at += qint64(size);
    }
    if (moovAt < 0 || moovSize > kMaxIndex || !file.seek(moovAt))
        return look;
    const QByteArray moov = file.read(moovSize);
    if (moov.size() != moovSize)
        return look;
    Span rest{moov.constData(), moov.size()}, mvhd;
    if (!findBox(rest, "mvhd", &mvhd))
        return look;
    look.seconds = boxSeconds(mvhd, 12, 20);
    char type[4];
    Span box;
    quint64 sampleBytes = 0;
    while (nextBox(rest, type, &box)) {
        if (std::memcmp(type, "trak", 4) != 0)
            continue;
        QByteArray handler;
        if (!readTrack(box, std::max(dataEnd, qint64(0)), dataBytes, &sampleBytes, &handler))
            return look;
        look.picture = look.picture || handler == "vide";
        look.sound = look.sound || handler == "soun";
    }
    look.opened = look.seconds > 0;
    return look;
}

// FLV: the first tag is the script's metadata, which the writer fills in at
// its end with the length and the file's size.
double amfNumberAfter(const QByteArray &script, const QByteArray &key)
{
    // Keys are written as a 16-bit length and the name, numbers as type 0
    // and a big-endian double.
    QByteArray needle(2, '\0');
    needle[1] = char(key.size());
    needle += key;
    needle += '\0';
    const int at = script.indexOf(needle);
    if (at < 0 || at + needle.size() + 8 > script.size())
        return -1;
    const quint64 bits = be64(script.constData() + at + needle.size());
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

OutputCheck::Look readFlv(QFile &file)
{
    OutputCheck::Look look;
    const qint64 fileSize = file.size();
    char head[9 + 4 + 11];
    if (!file.seek(0) || file.read(head, sizeof head) != qint64(sizeof head))
        return look;
    const qint64 headerSize = be32(head + 5);
    // The first tag must be the metadata script.
    if (headerSize != 9 || head[13] != 18)
        return look;
    const qint64 scriptSize = be32(head + 13) & 0xffffff;
    if (scriptSize > kMaxIndex || headerSize + 4 + 11 + scriptSize > fileSize)
        return look;
    const QByteArray script = file.read(scriptSize);
    if (script.size() != scriptSize || !script.contains("onMetaData"))
        return look;
    // The size the writer noted once it had written everything: a file cut
    // short, or never finished, has another.
    const double noted = amfNumberAfter(script, "filesize");
    if (noted <= 0 || qint64(noted) != fileSize)
        return look;
    // And it ends with a whole tag: its size, last, leads back to its head.
    char tail[4];
    if (!file.seek(fileSize - 4) || file.read(tail, 4) != 4)
        return look;
    const qint64 lastTag = be32(tail);
    char tag[11];
    if (lastTag < 11 || lastTag + 4 > fileSize || !file.seek(fileSize - 4 - lastTag)
        || file.read(tag, 11) != 11 || (be32(tag) & 0xffffff) + 11 != quint32(lastTag)
        || (tag[0] != 8 && tag[0] != 9 && tag[0] != 18))
        return look;
    look.seconds = amfNumberAfter(script, "duration");
    look.picture = (head[4] & 0x01) && amfNumberAfter(script, "videocodecid") >= 0;
    look.sound = (head[4] & 0x04) && amfNumberAfter(script, "audiocodecid") >= 0;
    look.opened = look.seconds > 0;
    return look;
}

// AVI: RIFF chunks of a little-endian size, padded to even; the header list
// names each stream and its length, rewritten by the writer at its end.
OutputCheck::Look readAvi(QFile &file)
{
    OutputCheck::Look look;
    const qint64 fileSize = file.size();
    // The RIFF chunks (one, then one per gigabyte) cover the file exactly:
    // a file cut short, or never finished, does not add up.
    qint64 at = 0;
    while (at < fileSize) {
        char head[12];
        if (!file.seek(at) || file.read(head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0)
            return look;
        const char *kind = at == 0 ? "AVI " : "AVIX";
        if (std::memcmp(head + 8, kind, 4) != 0)
            return look;
        const qint64 size = le32(head + 4);
        at += 8 + size + (size & 1);
    }
    if (at != fileSize)
        return look;
    char list[12];
    if (!file.seek(12) || file.read(list, 12) != 12 || std::memcmp(list, "LIST", 4) != 0
        || std::memcmp(list + 8, "hdrl", 4) != 0)
        return look;
    const qint64 hdrlSize = qint64(le32(list + 4)) - 4;
    if (hdrlSize <= 0 || hdrlSize > kMaxIndex)
        return look;
    const QByteArray hdrl = file.read(hdrlSize);
    if (hdrl.size() != hdrlSize)
        return look;
    // Each stream's list holds its header: kind, scale, rate and length.
    int pos = 0;
    while (pos + 8 <= hdrl.size()) {
        const char *chunk = hdrl.constData() + pos;
        const qint64 size = le32(chunk + 4);
        if (pos + 8 + size > hdrl.size())
            return look;
        if (std::memcmp(chunk, "LIST", 4) == 0 && size >= 4 + 8 + 36
            && std::memcmp(chunk + 8, "strl", 4) == 0 && std::memcmp(chunk + 12, "strh", 4) == 0) {
            const char *strh = chunk + 20;
            const quint32 scale = le32(strh + 20);
            const quint32 rate = le32(strh + 24);
            const quint32 length = le32(strh + 32);
            if (rate && length) {
                look.seconds = std::max(look.seconds, double(length) * scale / rate);
                look.picture = look.picture || std::memcmp(strh, "vids", 4) == 0;
                look.sound = look.sound || std::memcmp(strh, "auds", 4) == 0;
            }
        }
        pos += 8 + int(size + (size & 1));
    }
    look.opened = look.seconds > 0 && look.picture;
    return look;
}

} // namespace

OutputCheck::Look ContainerIndex::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    char magic[12] = {};
    if (file.read(magic, 12) != 12)
        return {};
    OutputCheck::Look look;
    if (std::memcmp(magic + 4, "ftyp", 4) == 0)
        look = readMp4(file);
    else if (std::memcmp(magic, "FLV\x01", 4) == 0)
        look = readFlv(file);
    else if (std::memcmp(magic, "RIFF", 4) == 0 && std::memcmp(magic + 8, "AVI ", 4) == 0)
        look = readAvi(file);
    if (!look.opened)
        return {};
    return look;
}
