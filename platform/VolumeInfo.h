#pragma once

#include <QString>
#include <QtGlobal>

// What the system tells about the volume (file system) that holds a path:
// the figures the hardware key of protected settings is made of.
struct TVolumeInfo
{
    bool Ok = false;                // the system answered; otherwise every figure is zero or empty
    quint32 DriveType = 0;          // 3 local disk, 4 network share, 6 RAM disk
    QString FileSystemName;         // "ext4", "xfs", "tmpfs", "overlay", ... or "0x" + hex magic
    quint32 MaxComponentLength = 0; // longest file name component
    quint32 SerialNumber = 0;       // the file system id folded to 32 bits
    qint64 SizeBytes = 0;           // total size of the volume
};

// Queries the volume of Path. Path need not exist: its nearest existing parent
// folder is asked. The answer is the same at every call for the same volume
// on the same machine, as long as the volume is not reformatted or resized.
TVolumeInfo QueryVolumeInfo(const QString &Path);
