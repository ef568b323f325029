/*
 * Checks QueryVolumeInfo on Linux paths. It must succeed and report a file system name, a
 * component limit and a drive type. It must give identical figures for a folder and for a
 * not-yet-existing path below it, and it must tell /proc apart from the temporary folder.
 */
#include "platform/VolumeInfo.h"

#include <QTemporaryDir>
#include <QTest>

class TestVolumeInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void describesTheVolume_data()
    {
        QTest::addColumn<QString>("Path");
        QTest::addColumn<QString>("FileSystem");
        QTest::newRow("proc") << "/proc/self"
                              << "proc";
        // The temporary folder's file system varies between machines, so an empty expectation only
        // requires that some name is reported.
        QTest::newRow("temporary folder") << QDir::tempPath() << QString();
    }
    void describesTheVolume()
    {
        QFETCH(QString, Path);
        QFETCH(QString, FileSystem);
        const TVolumeInfo Info = QueryVolumeInfo(Path);
        QVERIFY(Info.Ok);
        QVERIFY(!Info.FileSystemName.isEmpty());
        if (!FileSystem.isEmpty())
            QCOMPARE(Info.FileSystemName, FileSystem);
        QVERIFY(Info.MaxComponentLength > 0);
        QVERIFY(Info.DriveType != 0);
    }

    // The hardware key is built from these figures: they must not change
    // between calls, and a path that does not exist yet belongs to the volume
    // of its folder.
    void stableForOneVolume()
    {
        QTemporaryDir Dir;
        QVERIFY(Dir.isValid());
        const TVolumeInfo A = QueryVolumeInfo(Dir.path());
        // None of these folders exist, so the query must walk up to an existing ancestor and
        // report that ancestor's volume.
        const TVolumeInfo B = QueryVolumeInfo(Dir.filePath("not/yet/there/tidewell"));
        QVERIFY(A.Ok && B.Ok);
        QCOMPARE(B.FileSystemName, A.FileSystemName);
        QCOMPARE(B.SerialNumber, A.SerialNumber);
        QCOMPARE(B.MaxComponentLength, A.MaxComponentLength);
        QCOMPARE(B.SizeBytes, A.SizeBytes);
        QCOMPARE(B.DriveType, A.DriveType);
        QVERIFY(A.SizeBytes > 0);
    }

    void otherVolumeDiffers()
    {
        const TVolumeInfo Proc = QueryVolumeInfo("/proc");
        const TVolumeInfo Temp = QueryVolumeInfo(QDir::tempPath());
        // Either a different name or a different serial is enough, since two volumes can share a
        // file system type.
        QVERIFY(Proc.FileSystemName != Temp.FileSystemName || Proc.SerialNumber != Temp.SerialNumber);
    }
};

QTEST_GUILESS_MAIN(TestVolumeInfo)
#include "tst_volumeinfo.moc"
