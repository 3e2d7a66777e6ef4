/*
 * Finds the format and the start of the samples in the first bytes of a WAV part by walking its
 * chunks from byte 12. The amount of sound so far is then the file's size past dataStart, divided
 * by the byte rate.
 */
#include "WavHeader.h"

#include <QFile>
#include <QFileInfo>

double WavHeader::seconds(const QString &path) const
{
    return valid() ? double(QFileInfo(path).size() - dataStart) / byteRate : -1;
}

WavHeader WavHeader::parse(const QByteArray &head)
{
    WavHeader header;
    if (head.size() < 12 || !(head.startsWith("RIFF") || head.startsWith("RF64")) || head.mid(8, 4) != "WAVE")
        return header;
    const auto le16 = [&head](int at) { return int(quint8(head[at])) | int(quint8(head[at + 1])) << 8; };
    const auto le32 = [&head](int at) {
        return quint32(quint8(head[at])) | quint32(quint8(head[at + 1])) << 8
             | quint32(quint8(head[at + 2])) << 16 | quint32(quint8(head[at + 3])) << 24;
    };
    // Each chunk is a four-byte id, a 32-bit little-endian length and a body padded to an even
    // size. The fmt fields are read only when all 24 bytes are there.
    for (int at = 12; at + 8 <= head.size();) {
        const QByteArray id = head.mid(at, 4);
        const quint32 length = le32(at + 4);
        if (id == "fmt " && at + 24 <= head.size()) {
            header.format = le16(at + 8);
            header.channels = le16(at + 10);
            header.rate = int(le32(at + 12));
            header.byteRate = le32(at + 16);
            header.bits = le16(at + 22);
        }
        if (id == "data") {
            header.dataStart = at + 8;
            return header;
        }
        // A length beyond what was read means the data chunk cannot be reached in these bytes.
        if (length > quint32(head.size()))
            break;
        at += 8 + int(length) + int(length & 1);
    }
    // Without a data chunk in what was read, the header is invalid, as it is while the part's
    // header is still being written.
    return WavHeader();
}

WavHeader WavHeader::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return WavHeader();
    return parse(file.read(4096));
}
