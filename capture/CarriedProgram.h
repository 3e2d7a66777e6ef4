#pragma once

#include <QFile>
#include <QString>

// A program (or library) the recorder carries as a resource and runs from
// a file of its own.
class CarriedProgram
{
public:
    // Extracts a carried resource to path, with permissions, when missing or
    // different; whether the file there is now the carried one.
    static bool place(const QString &resource, const QString &path, QFile::Permissions permissions);
};
