// tidewell-cli: the copy without a window, for servers, cron and scripts.
//
//   tidewell-cli [--home DIR] sync [--dry-run]
//   tidewell-cli [--home DIR] account src|dst --host HOST [--port PORT] --user USER
//   tidewell-cli [--home DIR] labels | pairs | pair SRC DST | unpair SRC
//
// The settings, progress and failed lists are the desktop program's: the
// program folder, or the folder named by --home or TIDEWELL_HOME.

#include "common/CommonLib.h"
#include "engine/AccountLabels.h"
#include "engine/HeadlessHost.h"
#include "engine/ImapData.h"
#include "engine/TransferCoordinator.h"
#include "storage/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

// Exit statuses.
constexpr int exOk = 0;
// Also returned when unpair finds no pair for the label, and when a sync is interrupted before
// copying.
constexpr int exMessageFailed = 1; // sync: at least one message was not copied
constexpr int exNotReady = 2;      // incomplete settings, a connection or a listing failed
constexpr int exUsage = 64;        // the command line is wrong

// The help output; it must list the same commands that main dispatches.
const char *const UsageText =
    "Usage: tidewell-cli [--home DIR] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  sync [--dry-run]       list the new and the failed messages of every label pair,\n"
    "                         then download and upload them; --dry-run only lists\n"
    "  account src|dst --host HOST [--port PORT] --user USER\n"
    "                         store an account; the password is read from standard input\n"
    "  labels                 list the labels (mailboxes) of both accounts\n"
    "  pairs                  show the stored label pairs\n"
    "  pair SRC DST           copy source label SRC into destination label DST\n"
    "  unpair SRC             stop copying source label SRC\n"
    "  help                   show this text\n"
    "\n"
    "Options:\n"
    "  --home DIR             folder of the settings file, the progress file and the\n"
    "                         failed lists (also: environment variable TIDEWELL_HOME;\n"
    "                         default: the folder of the program)\n"
    "\n"
    "Exit status: 0 done, 1 a message was not copied, 2 settings incomplete or a\n"
    "connection or listing failed, 64 wrong command line.\n";

// Writes the raw UTF-8 bytes and flushes after every call, so stdout and stderr lines appear in
// the order they were written.
void Print(std::FILE *Out, const QString &Text)
{
    const QByteArray Utf8 = Text.toUtf8();
    std::fwrite(Utf8.constData(), 1, size_t(Utf8.size()), Out);
    std::fflush(Out);
}

void PrintLine(const QString &Text)
{
    Print(stdout, Text + QLatin1Char('\n'));
}

// Returns the given Status unchanged, so that callers can write return Fail(...).
int Fail(int Status, const QString &Text)
{
    Print(stderr, QStringLiteral("tidewell-cli: ") + Text + QLatin1Char('\n'));
    return Status;
}

// Always returns exUsage, whatever the message, and adds a hint pointing to the help command.
int UsageError(const QString &Text)
{
    Fail(exUsage, Text);
    Print(stderr, QStringLiteral("Try \"tidewell-cli help\".\n"));
    return exUsage;
}

// --- account -------------------------------------------------------------------

// One line from standard input without its line end. On a terminal the
// typing is not echoed.
bool ReadPassword(QString &VPassword)
{
    // On a terminal this prompts on stderr and turns off echo. If tcgetattr fails, the echo stays
    // on.
    const bool Terminal = isatty(STDIN_FILENO);
    termios Saved{};
    if (Terminal) {
        Print(stderr, QStringLiteral("Password: "));
        if (tcgetattr(STDIN_FILENO, &Saved) == 0) {
            termios Quiet = Saved;
            Quiet.c_lflag &= ~tcflag_t(ECHO);
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &Quiet);
        }
    }
    std::string Line;
    // Input that ends before any line gives false, while an empty line gives true with an empty
    // password.
    const bool Got = bool(std::getline(std::cin, Line)) || !Line.empty();
    if (Terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &Saved);
        Print(stderr, QStringLiteral("\n"));
    }
    if (!Got)
        return false;
    // Drops the carriage return that input with CRLF line ends leaves behind.
    if (!Line.empty() && Line.back() == '\r')
        Line.pop_back();
    VPassword = QString::fromUtf8(Line.data(), qsizetype(Line.size()));
    return true;
}

int CmdAccount(const QStringList &Args)
{
    if (Args.isEmpty() || (Args[0] != QLatin1String("src") && Args[0] != QLatin1String("dst")))
        return UsageError(QStringLiteral("account: say src or dst"));
    const QString Section =
        QString::fromLatin1(Args[0] == QLatin1String("src") ? kSecSrcImap4 : kSecDstImap4);
    // The port keeps kDefaultImapPort unless --port is given.
    QString Host, User, Port = QString::number(kDefaultImapPort);
    bool HaveHost = false, HaveUser = false;
    for (qsizetype I = 1; I < Args.size(); ++I) {
        const QString &A = Args[I];
        // Value consumes the next argument by advancing I, and returns false when the option is
        // the last argument.
        auto Value = [&](QString &VTarget) {
            if (I + 1 >= Args.size())
                return false;
            VTarget = Args[++I];
            return true;
        };
        if (A == QLatin1String("--host")) {
            if (!Value(Host))
                return UsageError(QStringLiteral("account: --host needs a value"));
            HaveHost = true;
        } else if (A == QLatin1String("--user")) {
            if (!Value(User))
                return UsageError(QStringLiteral("account: --user needs a value"));
            HaveUser = true;
        } else if (A == QLatin1String("--port")) {
            if (!Value(Port))
                return UsageError(QStringLiteral("account: --port needs a value"));
        } else if (A == QLatin1String("--pass") || A == QLatin1String("--password")) {
            return UsageError(QStringLiteral("account: the password is read from standard input, never from "
                                             "the command line"));
        } else {
            return UsageError(QStringLiteral("account: unknown argument \"%1\"").arg(A));
        }
    }
    // The host is stored trimmed; the user is only checked after trimming and is stored as given.
    Host = Host.trimmed();
    if (!HaveHost || Host.isEmpty())
        return UsageError(QStringLiteral("account: --host is required"));
    if (!HaveUser || User.trimmed().isEmpty())
        return UsageError(QStringLiteral("account: --user is required"));
    bool PortOk = false;
    // Non-numeric text fails toInt, and values such as 0 or 70000 fail the range check. The number
    // is stored again in normalized form, so "0143" is stored as 143.
    const int PortNumber = Port.toInt(&PortOk);
    if (!PortOk || PortNumber < 1 || PortNumber > 65535)
        return UsageError(QStringLiteral("account: --port must be a number from 1 to 65535"));

    // The password is read only after every argument has been checked, so a wrong command line
    // never waits on standard input.
    QString Password;
    if (!ReadPassword(Password))
        return UsageError(QStringLiteral("account: no password on standard input"));

    try {
        // The user and password go through WriteProtected with the flag read from the same
        // settings file, while host and port are written as plain strings.
        TIniFile Ini = SettingsIni();
        const bool Hw = ReadUseHardwareInfo(Ini);
        Ini.WriteString(Section, kKeyHost, Host);
        Ini.WriteString(Section, kKeyPort, QString::number(PortNumber));
        WriteProtected(Ini, Section, kKeyUser, User, Hw);
        WriteProtected(Ini, Section, kKeyPass, Password, Hw);
    } catch (const EIniWriteError &E) {
        return Fail(exNotReady, E.Message());
    }
    PrintLine(QStringLiteral("%1: %2@%3:%4 stored in %5")
                  .arg(Args[0], User, Host, QString::number(PortNumber), SettingsFileName()));
    return exOk;
}

// --- label pairs ---------------------------------------------------------------

int CmdPairs(const QStringList &Args)
{
    if (!Args.isEmpty())
        return UsageError(QStringLiteral("pairs takes no arguments"));
    // Prints one line per stored pair, with the source label and the destination label separated
    // by a tab.
    for (const TKeyValueItem &Pair : ReadLabelPairs())
        PrintLine(Pair.Key() + QLatin1Char('\t') + Pair.Value());
    return exOk;
}

int CmdPair(const QStringList &Args)
{
    if (Args.size() != 2 || Args[0].isEmpty() || Args[1].isEmpty())
        return UsageError(QStringLiteral("pair needs a source label and a destination label"));
    TKeyValueList Pairs = ReadLabelPairs();
    bool Found = false;
    // Every pair whose key matches gets the new destination, so duplicate keys are all updated. An
    // unknown source label is appended at the end, and the order of the list is kept.
    for (TKeyValueItem &Pair : Pairs)
        if (Pair.Key() == Args[0]) {
            Pair.SetValue(Args[1]);
            Found = true;
        }
    if (!Found)
        Pairs.append(TKeyValueItem(Args[0], Args[1]));
    try {
        WriteLabelPairs(Pairs);
    } catch (const EIniWriteError &E) {
        return Fail(exNotReady, E.Message());
    }
    return exOk;
}

int CmdUnpair(const QStringList &Args)
{
    if (Args.size() != 1 || Args[0].isEmpty())
        return UsageError(QStringLiteral("unpair needs a source label"));
    TKeyValueList Pairs = ReadLabelPairs();
    const qsizetype Before = Pairs.size();
    // Removes every pair with that source label. If nothing was removed, the file is left
    // unwritten and the status is 1.
    Pairs.removeIf([&](const TKeyValueItem &Pair) { return Pair.Key() == Args[0]; });
    if (Pairs.size() == Before)
        return Fail(exMessageFailed, QStringLiteral("unpair: \"%1\" is not paired").arg(Args[0]));
    try {
        WriteLabelPairs(Pairs);
    } catch (const EIniWriteError &E) {
        return Fail(exNotReady, E.Message());
    }
    return exOk;
}

// --- labels --------------------------------------------------------------------

int CmdLabels(const QStringList &Args)
{
    if (!Args.isEmpty())
        return UsageError(QStringLiteral("labels takes no arguments"));
    int Status = exOk;
    // Lists src first and then dst; a failure on one side is reported and the other side is still
    // listed, and the status becomes 2 if either side failed.
    for (const bool Source : {true, false}) {
        const TAccountLabels Result = ListAccountLabels(Source);
        const QString Side = Source ? QStringLiteral("src") : QStringLiteral("dst");
        if (!Result.Done) {
            Fail(exNotReady, QStringLiteral("%1: %2").arg(Side, Result.Error));
            Status = exNotReady;
            continue;
        }
        for (const QString &Label : Result.Labels)
            PrintLine(Side + QLatin1Char('\t') + Label);
    }
    return Status;
}

// --- sync ----------------------------------------------------------------------

std::atomic<int> InterruptCount{0};

// fetch_add returns the earlier count, so the first signal only raises the count, which the timer
// in CmdSync picks up. The second signal calls _exit, which skips exit handlers and destructors.
// Only an atomic and _exit are used here, as a signal handler allows.
void OnInterrupt(int)
{
    // A first Ctrl+C stops after the message in flight; a second one ends at once.
    if (InterruptCount.fetch_add(1) >= 1)
        _exit(130);
}

// Checks the settings, then runs the event loop: a list update, then, unless this is a dry run,
// one upload run. After the loop it counts the final state of every listed message.
int CmdSync(const QStringList &Args)
{
    bool DryRun = false;
    for (const QString &A : Args) {
        if (A == QLatin1String("--dry-run"))
            DryRun = true;
        else
            return UsageError(QStringLiteral("sync: unknown argument \"%1\"").arg(A));
    }
    if (!SettingsComplete())
        return Fail(exNotReady, QStringLiteral("the settings in %1 are incomplete: store both accounts with "
                                               "\"tidewell-cli account src|dst ...\"")
                                    .arg(SettingsFileName()));
    if (ReadLabelPairs().isEmpty())
        return Fail(exNotReady, QStringLiteral("no label pairs: add one with \"tidewell-cli pair SRC DST\" "
                                               "(\"tidewell-cli labels\" shows the labels)"));

    THeadlessHost Host(stdout);
    // The start date handed to the host comes from the settings, or DefaultTargetDate() when none
    // is stored.
    Host.SetStartDate(SettingsIni().ReadDate(kSecMsg, kKeyDate, DefaultTargetDate()));
    int Status = exOk;
    bool Transferring = false;
    bool Listed = false;
    {
        TTransferCoordinator Coordinator(Host);
        // In a dry run the coordinator only lists and does not go on to download.
        Coordinator.DownloadAfterList = !DryRun;

        // An end state of 1 continues below, and 2 marks the list as done but ends the loop with
        // status 1 and no upload. An end state of 4 gets its own message, and any other value ends
        // with status 2.
        Host.OnListExecEnded = [&](int EndState) {
            switch (EndState) {
            case 1:
                Listed = true;
                break;
            case 2:
                Listed = true;
                Status = exMessageFailed;
                QCoreApplication::exit();
                return;
            case 4:
                Status =
                    Fail(exNotReady, QStringLiteral("no stored label pair names an existing label on both "
                                                    "accounts (see \"tidewell-cli labels\")"));
                QCoreApplication::exit();
                return;
            default:
                Status = exNotReady;
                QCoreApplication::exit();
                return;
            }
            TMessageListModel &List = Host.MessageList();
            if (DryRun) {
                // Per pair, in list order: how many messages a sync would copy.
                QStringList Order;
                std::map<QString, int> Counts;
                for (int Row = 0; Row < List.Count(); ++Row) {
                    const TImapData *Data = List.Item(Row);
                    const QString Pair = Data->SrcLabel() + QStringLiteral(" > ") + Data->DstLabel();
                    if (Counts.find(Pair) == Counts.end())
                        Order.append(Pair);
                    ++Counts[Pair];
                }
                for (const QString &Pair : Order)
                    PrintLine(QStringLiteral("%1: %2").arg(Pair, FormatCount(Counts[Pair])));
                PrintLine(QStringLiteral("would copy: %1").arg(FormatCount(List.Count())));
                QCoreApplication::exit();
                return;
            }
            // A signal that arrived during the listing prevents the upload from starting, and the
            // status becomes 1.
            if (InterruptCount.load() > 0) {
                Status = exMessageFailed;
                QCoreApplication::exit();
                return;
            }
            // Nothing to copy: the loop ends with status 0, and the summary below shows zeros.
            if (List.Count() == 0) {
                QCoreApplication::exit();
                return;
            }
            // Transferring is set before the upload starts, so OnActivityChanged ends the loop
            // only once a transfer is under way and not while the listing is idle.
            Transferring = true;
            Coordinator.StartUploadRun();
        };
        // A destination that could not be connected sets status 2 and stops the coordinator; the
        // summary then counts the unfinished messages as not done.
        Host.OnAppendRunEnded = [&] {
            if (!Coordinator.LastRunConnected()) {
                Status = Fail(exNotReady, QStringLiteral("the destination account could not be connected"));
                Coordinator.Stop();
            }
        };
        Host.OnActivityChanged = [&] {
            if (Transferring && Coordinator.Idle())
                QCoreApplication::exit();
        };

        std::signal(SIGINT, OnInterrupt);
        std::signal(SIGTERM, OnInterrupt);
        // The handler cannot call into the coordinator, so this timer checks the counter every 200
        // ms, and Stopped makes sure Stop is called only once.
        QTimer InterruptWatch;
        bool Stopped = false;
        QObject::connect(&InterruptWatch, &QTimer::timeout, [&] {
            if (InterruptCount.load() > 0 && !Stopped) {
                Stopped = true;
                Coordinator.Stop();
            }
        });
        InterruptWatch.start(200);

        // Returning from inside the block destroys the coordinator before the host.
        if (!Coordinator.StartListUpdate())
            return Fail(exNotReady, QStringLiteral("could not start the list update"));
        QCoreApplication::exec();
        // Leaving this block ends whatever still runs, safely.
    }
    // The summary is skipped for a dry run and whenever the listing did not finish.
    if (DryRun || !Listed)
        return Status;

    const TMessageListModel &List = Host.MessageList();
    int Copied = 0, Failed = 0, Skipped = 0, Left = 0;
    for (int Row = 0; Row < List.Count(); ++Row) {
        // Messages that are neither done, skipped nor in an error state are counted as not done.
        switch (List.Item(Row)->State.load()) {
        case imUploadDone:
            ++Copied;
            break;
        case imSkip:
            ++Skipped;
            break;
        case imDownloadError:
        case imUploadError:
            ++Failed;
            break;
        default:
            ++Left;
            break;
        }
    }
    QString Summary = QStringLiteral("copied: %1, failed: %2, skipped: %3")
                          .arg(FormatCount(Copied), FormatCount(Failed), FormatCount(Skipped));
    if (Left > 0)
        Summary += QStringLiteral(", not done: %1").arg(FormatCount(Left));
    PrintLine(Summary);
    // Failed or unfinished messages raise the status only from 0, so a status of 2 set earlier is
    // kept.
    if (Status == exOk && (Failed > 0 || Left > 0))
        Status = exMessageFailed;
    return Status;
}

} // namespace

int main(int argc, char *argv[])
{
    // Global options come before the command; --home must be in force before
    // anything reads the settings.
    QStringList Args;
    for (int I = 1; I < argc; ++I)
        Args.append(QString::fromLocal8Bit(argv[I]));
    // Each --home sets the environment variable again, so the last one wins. An argument such as
    // --homes matches neither branch, stops the loop and is then rejected as an unknown command.
    while (!Args.isEmpty() && Args[0].startsWith(QLatin1String("--home"))) {
        QString Home;
        if (Args[0] == QLatin1String("--home")) {
            if (Args.size() < 2)
                return UsageError(QStringLiteral("--home needs a folder"));
            Home = Args[1];
            Args.remove(0, 2);
        } else if (Args[0].startsWith(QLatin1String("--home="))) {
            // 7 is the length of "--home=".
            Home = Args[0].mid(7);
            Args.remove(0, 1);
        } else {
            break;
        }
        if (Home.isEmpty())
            return UsageError(QStringLiteral("--home needs a folder"));
        // A relative folder is made absolute against the current directory and created if it is
        // missing.
        const QString Absolute = QDir(Home).absolutePath();
        if (!QDir().mkpath(Absolute))
            return Fail(exNotReady, QStringLiteral("cannot create the folder %1").arg(Absolute));
        qputenv(ProgramFolderEnv, QFile::encodeName(Absolute));
    }

    // Created only after the home folder is set; argc and argv are passed unchanged, including
    // --home.
    QCoreApplication App(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tidewell-cli"));

    if (Args.isEmpty())
        return UsageError(QStringLiteral("no command given"));
    const QString Command = Args.takeFirst();
    if (Command == QLatin1String("help") || Command == QLatin1String("--help") ||
        Command == QLatin1String("-h")) {
        Print(stdout, QString::fromLatin1(UsageText));
        return exOk;
    }
    if (Command == QLatin1String("sync"))
        return CmdSync(Args);
    if (Command == QLatin1String("account"))
        return CmdAccount(Args);
    if (Command == QLatin1String("labels"))
        return CmdLabels(Args);
    if (Command == QLatin1String("pairs"))
        return CmdPairs(Args);
    if (Command == QLatin1String("pair"))
        return CmdPair(Args);
    if (Command == QLatin1String("unpair"))
        return CmdUnpair(Args);
    return UsageError(QStringLiteral("unknown command \"%1\"").arg(Command));
}
