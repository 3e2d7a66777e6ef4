#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What a folder of recording pieces holds, read from the names the engine
// gives them: joined segments ("Rec" + number + picture extension), and
// segments whose two parts were never merged (the picture part "TmpRec" +
// number, with the sound part "Rec" + number + ".wav", or ".aac" or ".mp3"
// from an older version, written alongside it), all in the order they were
// recorded. Parts already merged
// into a segment are left out.
class SegmentFolder
{
public:
    struct Piece
    {
        QString picture; // bare name: a merged segment or a picture part
        QString sound;   // bare name of the sound part of an unmerged one
        bool merged = false;
    };

    explicit SegmentFolder(const QString &path);

    QString path() const { return m_path; }
    // The picture extension of the pieces (".mkv"; ".ts", ".mp4", ".flv" or
    // ".avi" as earlier versions wrote them), empty when the folder holds
    // none.
    QString extension() const { return m_extension; }
    QList<Piece> pieces() const { return m_pieces; }
    bool isEmpty() const { return m_pieces.isEmpty(); }

private:
    QString m_path;
    QString m_extension;
    QList<Piece> m_pieces;
};
