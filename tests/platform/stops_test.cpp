// Stop requests and Ctrl-Z on POSIX. The handlers and their flags belong to the process, so
// every case runs in a child of its own, in a process group of its own: the system drops a
// Ctrl-Z stop in an orphaned group, and the test's group may well be one.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A child that reports its steps as letters on a pipe; the parent sees them and its stops.
class Child {
  public:
    // Runs body in the child, which ends with the body's result as its exit status.
    explicit Child(int (*body)(Child&)) {
        int fds[2];
        if (pipe(fds) != 0) {
            std::abort();
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            out_ = fds[1];
            setpgid(0, 0);
            _exit(body(*this));
        }
        close(fds[1]);
        in_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(in_);
    }
    // In the child: a step done.
    void Say(char step) const { (void)!write(out_, &step, 1); }
    // In the parent: the steps said so far.
    std::string Steps() {
        fcntl(in_, F_SETFL, O_NONBLOCK);
        char buffer[64];
        ssize_t got = 0;
        while ((got = read(in_, buffer, sizeof buffer)) > 0) {
            steps_.append(buffer, static_cast<size_t>(got));
        }
        return steps_;
    }
    // The next change of the child: true when it stopped, false when it ended (status set).
    bool WaitStopped() {
        int wstatus = 0;
        waitpid(pid_, &wstatus, WUNTRACED);
        if (WIFSTOPPED(wstatus)) {
            return true;
        }
        ended_ = true;
        status_ = wstatus;
        return false;
    }
    void Continue() { kill(pid_, SIGCONT); }
    // The exit status, or -signal for a death by signal.
    int Wait() {
        while (!ended_ && WaitStopped()) {
            Continue(); // a stop nobody asked for would hang the case
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::string steps_;
};

void Ignore(int signalNumber) {
    signal(signalNumber, SIG_IGN);
}

void CallersOwn(int) {}

// The first request of each kind is only a flag: the run goes on to its next block. A closed
// output pipe is a failed write, not the end.
TEST(Stops, FirstRequestIsAFlag) {
    static int signalNumber;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        signalNumber = s;
        Child child([](Child&) {
            PlatformCatchStops();
            if (PlatformStopRequested()) {
                return 1;
            }
            raise(signalNumber);
            return PlatformStopRequested() && !PlatformStopAtOnce() ? 0 : 2;
        });
        EXPECT_EQ(child.Wait(), 0) << strsignal(s);
    }
    Child child([](Child&) {
        PlatformCatchStops();
        int fds[2];
        if (pipe(fds) != 0) {
            return 1;
        }
        close(fds[0]);
        const bool failed = write(fds[1], "x", 1) == -1 && errno == EPIPE;
        return failed && !PlatformStopRequested() ? 0 : 2;
    });
    EXPECT_EQ(child.Wait(), 0);
}

// The second request asks for the adapter back at once (the link does that after its call under
// way); the third, for a call that never returns, ends the process then and there, with the
// status given.
TEST(Stops, SecondAsksAtOnceThirdEnds) {
    Child child([](Child& self) {
        PlatformStopExitStatus(7);
        PlatformCatchStops();
        raise(SIGHUP);
        self.Say(PlatformStopAtOnce() ? 'x' : '1');
        raise(SIGINT);
        self.Say(PlatformStopAtOnce() ? '2' : 'x');
        raise(SIGTERM);
        self.Say('x');
        return 0;
    });
    EXPECT_EQ(child.Wait(), 7);
    EXPECT_EQ(child.Steps(), "12");
}

// A folder for the files a child replaces, made before the fork.
std::string gFolder;

std::string InFolder(const char* name) {
    return gFolder + "/" + name;
}

std::string Contents(const std::string& file) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) {
        return "<none>";
    }
    char buffer[64];
    const size_t got = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    return std::string(buffer, got);
}

std::set<std::string> Names() {
    std::set<std::string> names;
    DIR* dir = opendir(gFolder.c_str());
    for (struct dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            names.insert(entry->d_name);
        }
    }
    closedir(dir);
    return names;
}

// Two replacements under way, half written, and one done: the quick end leaves the files as
// they were before the unfinished ones began, with nothing beside them.
int ReplaceThenEnd(Child& self, void (*end)()) {
    PlatformStopExitStatus(7);
    PlatformCatchStops();
    const char* const names[] = {"kept", "fresh", "done"};
    PlatformReplacement replacements[3];
    for (int i = 0; i < 3; ++i) {
        if (PlatformReplaceBegin(InFolder(names[i]).c_str(), &replacements[i]) == nullptr) {
            return 1;
        }
        std::fputs("new", replacements[i].file);
        std::fflush(replacements[i].file);
    }
    if (!PlatformReplaceCommit(InFolder("done").c_str(), &replacements[2])) {
        return 2;
    }
    self.Say('w');
    end();
    self.Say('x');
    return 0;
}

TEST(Stops, QuickEndsRemoveTheTemporaryFilesUnderWay) {
    struct Case {
        const char* name;
        int (*body)(Child&);
    } cases[] = {
        {"the third request, in the handler",
         [](Child& self) {
             return ReplaceThenEnd(self, [] {
                 raise(SIGINT);
                 raise(SIGTERM);
                 raise(SIGHUP);
             });
         }},
        {"the end after the second request",
         [](Child& self) {
             return ReplaceThenEnd(self, [] {
                 raise(SIGINT);
                 raise(SIGINT);
                 if (PlatformStopAtOnce()) {
                     PlatformEndAtOnce();
                 }
             });
         }},
    };
    for (const Case& c : cases) {
        char name[] = "/tmp/stopsXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        gFolder = name;
        FILE* f = std::fopen(InFolder("kept").c_str(), "wb");
        std::fputs("old", f);
        std::fclose(f);
        Child child(c.body);
        EXPECT_EQ(child.Wait(), 7) << c.name;
        EXPECT_EQ(child.Steps(), "w") << c.name;
        EXPECT_EQ(Contents(InFolder("kept")), "old") << c.name;
        EXPECT_EQ(Contents(InFolder("done")), "new") << c.name;
        EXPECT_EQ(Names(), (std::set<std::string>{"done", "kept"})) << c.name;
        std::system(("rm -rf '" + gFolder + "'").c_str());
    }
}

// A signal the caller had ignored (nohup, a background job of a script) stays ignored: a
// hang-up of the terminal does not cut a run short.
// While a stop signal is handled the others wait, so that two handlers never count requests
// at once (a Ctrl-C and a hang-up together are two requests, one after the other).
// How many of the signals given a handler of one of them lets come while it runs.
template <size_t N> int Unheld(const int (&stops)[N]) {
    int unheld = 0;
    for (int handled : stops) {
        struct sigaction action;
        sigaction(handled, nullptr, &action);
        for (int other : stops) {
            unheld += sigismember(&action.sa_mask, other) == 1 ? 0 : 1;
        }
    }
    return unheld;
}

TEST(Stops, EachStopHandlerHoldsTheOtherStopSignals) {
    // The programmer's mode handles Ctrl-Z too; the tester's, a closed output pipe.
    Child programmer([](Child&) {
        PlatformCatchStops(PLATFORM_STOPS_EXIT_STATUS);
        return Unheld({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP});
    });
    EXPECT_EQ(programmer.Wait(), 0);
    Child tester([](Child&) {
        PlatformCatchStops(PLATFORM_STOPS_RAISE_SIGNAL);
        return Unheld({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE});
    });
    EXPECT_EQ(tester.Wait(), 0);
}

TEST(Stops, IgnoredSignalsStayIgnored) {
    Child child([](Child&) {
        Ignore(SIGHUP);
        Ignore(SIGINT);
        Ignore(SIGTSTP);
        PlatformCatchStops();
        raise(SIGHUP);
        raise(SIGINT);
        raise(SIGTSTP);
        PlatformSleep(0);
        return PlatformStopRequested() ? 1 : 0; // and no stop: Wait would say
    });
    EXPECT_EQ(child.Wait(), 0);
}

// The tester's mode: the process ends by the first stop signal, with its default action, as if
// it had never been caught; a closed output pipe asks for a stop as well, but never for the
// stop at once. No request: the tester's end leaves the caller's own handlers in place.
TEST(Stops, TheTestersModeEndsByTheFirstSignal) {
    struct Case {
        const char* name;
        int (*body)(Child&);
        const char* steps;
        int end; // exit status, or -signal
    } cases[] = {
        {"one request, served after the pass",
         [](Child& self) {
             PlatformCatchStops(PLATFORM_STOPS_RAISE_SIGNAL);
             raise(SIGPIPE);
             self.Say(PlatformStopRequested() && !PlatformStopAtOnce() ? '1' : 'x');
             PlatformEndByStopSignal();
             self.Say('x');
             return 0;
         },
         "1", -SIGPIPE},
        {"a second request, once the adapter is back",
         [](Child& self) -> int {
             PlatformCatchStops(PLATFORM_STOPS_RAISE_SIGNAL);
             raise(SIGHUP);
             raise(SIGPIPE);
             self.Say(PlatformStopAtOnce() ? 'x' : '1');
             raise(SIGTERM);
             self.Say(PlatformStopAtOnce() ? '2' : 'x');
             PlatformEndAtOnce();
         },
         "12", -SIGHUP},
        {"a third request, in the handler by its own signal",
         [](Child& self) {
             PlatformCatchStops(PLATFORM_STOPS_RAISE_SIGNAL);
             raise(SIGQUIT);
             raise(SIGINT);
             self.Say('2');
             raise(SIGTERM);
             self.Say('x');
             return 0;
         },
         "2", -SIGTERM},
        {"no request",
         [](Child& self) {
             signal(SIGINT, CallersOwn);
             PlatformCatchStops(PLATFORM_STOPS_RAISE_SIGNAL);
             PlatformEndByStopSignal();
             self.Say('1');
             struct sigaction action;
             sigaction(SIGINT, nullptr, &action);
             raise(SIGTERM); // the default action again: the end
             return action.sa_handler == CallersOwn ? 0 : 1;
         },
         "1", -SIGTERM},
    };
    for (const Case& c : cases) {
        Child child(c.body);
        EXPECT_EQ(child.Wait(), c.end) << c.name;
        EXPECT_EQ(child.Steps(), c.steps) << c.name;
    }
}

// The key test's terminal goes back as the second request comes, before the link gives the
// adapter back: the process may end without another chance (the third request) to restore it.
TEST(Stops, TheTestersSecondRequestGivesTheTerminalBackAtOnce) {
    Child child([](Child& self) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            return 1;
        }
        const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (terminal < 0 || dup2(terminal, STDIN_FILENO) < 0) {
            return 1;
        }
        auto keyMode = [] {
            struct termios mode;
            return tcgetattr(STDIN_FILENO, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
        };
        PlatformCatchStops(PLATFORM_STOPS_RAISE_SIGNAL);
        KeyboardBegin();
        self.Say(keyMode() ? 'k' : 'x');
        raise(SIGINT);
        self.Say(keyMode() ? '1' : 'x');
        raise(SIGINT);
        self.Say(keyMode() ? 'x' : '2');
        return PlatformStopAtOnce() ? 0 : 1;
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.Steps(), "k12");
}

// Ctrl-Z waits for the run's next step, where the run looks for stop requests or pauses; there
// the process stops, and when continued it goes on from there. It is no stop request itself.
TEST(Stops, CtrlZWaitsForTheNextStep) {
    struct Case {
        const char* name;
        int (*body)(Child&);
    } cases[] = {
        {"a look for stop requests",
         [](Child& self) {
             PlatformCatchStops();
             PlatformRaiseSuspend();
             self.Say('a');
             const bool requested = PlatformStopRequested();
             self.Say('b');
             return requested || PlatformStopRequested() ? 1 : 0;
         }},
        {"a pause",
         [](Child& self) {
             PlatformCatchStops();
             PlatformRaiseSuspend();
             self.Say('a');
             PlatformSleep(0);
             self.Say('b');
             return 0;
         }},
    };
    for (const Case& c : cases) {
        Child child(c.body);
        ASSERT_TRUE(child.WaitStopped()) << c.name << ": no stop";
        EXPECT_EQ(child.Steps(), "a") << c.name;
        child.Continue();
        EXPECT_EQ(child.Wait(), 0) << c.name;
        EXPECT_EQ(child.Steps(), "ab") << c.name;
    }
}

} // namespace
