// scale-sim: plays a CAS CI weighing indicator for the server's drivers (kHelp says how).

#include "scalesim/ScaleSim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

// The default script. Without --loop or --once the last step holds, so by default the weight stays
// stable at 12.34 t after the first 15 s until the program is stopped, not just for the 10 s the
// step names.
constexpr const char* kDefaultScript = "rise:0..12.34:3s,motion:2s,stable:12.34:10s";

// Shared by the help text and by Usage, so every argument error repeats the same synopsis.
constexpr const char* kUsage = "usage: scale-sim (--tcp HOST:PORT | --pty LINK) [--script TEXT] "
                               "[--rate N] [--loop | --once]\n";

// The script section prints kScriptSyntax, the text the script parser's own header describes, so
// the help cannot drift from what ParseScript takes.
void PrintHelp(std::ostream& Out) {
    Out << kUsage
        << "Plays a CAS CI weighing indicator: a stream of lines such as \"ST,GS,+00012340.0 kg\"\n"
           "(stable) or \"US,GS,...\" (in motion), the weight in kilograms, CR LF after each.\n"
           "\n"
           "Where it plays, one of:\n"
           "  --tcp HOST:PORT  listens on HOST (an IPv4 address such as 127.0.0.1, or a name\n"
           "                   such as localhost) at PORT, as a serial-to-Ethernet converter\n"
           "                   does; PORT 0 lets the system pick a free port. One connection\n"
           "                   at a time: a new one replaces the current one.\n"
           "                   Prints PORT=<the port>.\n"
           "  --pty LINK       makes a pseudo-terminal and a symbolic link LINK to it, such as\n"
           "                   DIR/COM3 next to TarvexSrv; prints PTY=<LINK> and\n"
           "                   SLAVE=<the terminal, /dev/pts/N>. A symbolic link at LINK is\n"
           "                   replaced, anything else there is refused. The link is removed at\n"
           "                   the end and during a hangup step, after which a new terminal is\n"
           "                   linked and a new SLAVE= line printed.\n"
           "The KEY=value lines go to standard output once it plays.\n"
           "\n"
           "Options:\n"
           "  --script TEXT    what the indicator shows (Script below); by default\n"
           "                   \""
        << kDefaultScript
        << "\":\n"
           "                   the load rises from 0 to 12.34 t in 3 s, is in motion 2 s more,\n"
           "                   then stable at 12.34 t\n"
           "  --rate N         lines per second, above 0 and at most 1000 (default 10)\n"
           "  --loop           start the script over after its last step\n"
           "  --once           end the program after the last step\n"
           "                   (not both; without either, the last step goes on until it is\n"
           "                   stopped)\n"
           "\n"
           "Script:\n"
        << scalesim::kScriptSyntax
        << "\n"
           "SIGTERM or SIGINT end it with exit code 0; wrong arguments (options that exclude\n"
           "each other among them) give exit code 2, a place to play that cannot be opened exit\n"
           "code 1 with the system's reason.\n";
}

// Returns 2 so callers can end main with return Usage(...), giving the exit code the help promises
// for wrong arguments.
int Usage(const std::string& Problem) {
    std::cerr << "scale-sim: " << Problem << "\n" << kUsage << "scale-sim --help tells more.\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    scalesim::TSimOptions Options;
    std::string Script = kDefaultScript;
    std::string TransportOption; // the option that chose where it plays, "" for none yet
    std::string EndOption;       // --loop or --once, "" for neither
    // Options that exclude each other are refused: the one meant cannot be told.
    auto Choose = [](std::string& Chosen, const std::string& Option) {
        if (!Chosen.empty() && Chosen != Option) {
            throw std::invalid_argument(Chosen + " and " + Option + " exclude each other");
        }
        Chosen = Option;
    };
    try {
        for (int I = 1; I < argc; ++I) {
            const std::string Arg = argv[I];
            auto Value = [&]() -> std::string {
                if (I + 1 >= argc) {
                    throw std::invalid_argument(Arg + " needs a value");
                }
                return argv[++I];
            };
            if (Arg == "--tcp") {
                // Choose runs before Value, so "--pty X --tcp" is refused as a conflict rather
                // than as a missing value.
                Choose(TransportOption, Arg);
                const std::string Where = Value();
                const std::size_t Colon = Where.rfind(':');
                if (Colon == std::string::npos) {
                    throw std::invalid_argument("--tcp needs HOST:PORT");
                }
                const std::string PortText = Where.substr(Colon + 1);
                char* End = nullptr;
                const long Port = std::strtol(PortText.c_str(), &End, 10);
                // End must reach the string's terminator, so "40a" is refused. Port 0 is allowed
                // and means the system picks the port.
                if (PortText.empty() || *End != '\0' || Port < 0 || Port > 65535) {
                    throw std::invalid_argument("--tcp port must be 0 to 65535");
                }
                Options.Transport = scalesim::TSimOptions::TTransport::Tcp;
                Options.Host = Where.substr(0, Colon);
                Options.Port = static_cast<uint16_t>(Port);
            } else if (Arg == "--pty") {
                Choose(TransportOption, Arg);
                Options.Transport = scalesim::TSimOptions::TTransport::Pty;
                Options.LinkPath = Value();
            } else if (Arg == "--script") {
                Script = Value();
            } else if (Arg == "--rate") {
                const std::string Text = Value();
                char* End = nullptr;
                // Only the form is tested here: strtod must use the whole text, so "2.5" is taken
                // and "10x" refused.
                Options.Rate = std::strtod(Text.c_str(), &End);
                if (Text.empty() || *End != '\0') {
                    throw std::invalid_argument("--rate needs a number");
                }
            } else if (Arg == "--loop") {
                Choose(EndOption, Arg);
                Options.End = scalesim::TSimOptions::TEnd::Loop;
            } else if (Arg == "--once") {
                Choose(EndOption, Arg);
                Options.End = scalesim::TSimOptions::TEnd::Stop;
            } else if (Arg == "--help" || Arg == "-h") {
                // Help returns at once with 0. Arguments after --help are not examined, and the
                // script is not parsed.
                PrintHelp(std::cout);
                return 0;
            } else {
                throw std::invalid_argument("unknown option " + Arg);
            }
        }
        // Checked after the loop because the options may come in any order.
        if (TransportOption.empty()) {
            throw std::invalid_argument("give --tcp or --pty");
        }
        // Parsed last, so --script may appear anywhere. A bad step raises std::invalid_argument,
        // which goes to the same catch and gives exit code 2.
        Options.Script = scalesim::ParseScript(Script);
    } catch (const std::invalid_argument& E) {
        return Usage(E.what());
    }

    // Signals are taken by sigtimedwait below, never by a handler; blocked before the player
    // thread exists so that it inherits the mask.
    sigset_t Signals;
    sigemptyset(&Signals);
    sigaddset(&Signals, SIGTERM);
    sigaddset(&Signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &Signals, nullptr);

    // The pseudo-terminal's lines: PTY= once, SLAVE= for every terminal linked, the first one by
    // Start, the others on the player's thread after a hang-up (main only waits meanwhile).
    bool FirstLink = true;
    // Called first on the main thread from Start, later on the player's thread. std::endl flushes,
    // so a process reading standard output sees each SLAVE= line, and a PTY= line before it, as
    // soon as it is printed.
    Options.OnLinked = [&](bool Linked, const std::string& Text) {
        if (!Linked) {
            // Only reported; main still waits.
            std::cerr << "scale-sim: cannot open " << Options.LinkPath << ": " << Text << std::endl;
            return;
        }
        if (FirstLink) {
            std::cout << "PTY=" << Options.LinkPath << "\n";
            FirstLink = false;
        }
        std::cout << "SLAVE=" << Text << std::endl;
    };
    try {
        // The simulator gets its own copy of Options. The lambda's references still point at
        // main's Options and FirstLink, which outlive Sim.
        scalesim::TScaleSim Sim(Options);
        if (!Sim.Start()) {
            // The reason may be empty; then only the place that failed is printed.
            const std::string Why = Sim.Error();
            std::cerr << "scale-sim: cannot open "
                      << (Options.Transport == scalesim::TSimOptions::TTransport::Tcp
                              ? Options.Host + ":" + std::to_string(Options.Port)
                              : Options.LinkPath)
                      << (Why.empty() ? "" : ": " + Why) << "\n";
            return 1;
        }
        if (Options.Transport == scalesim::TSimOptions::TTransport::Tcp) {
            // Printed after Start so the port is the one actually bound. With --tcp HOST:0 this is
            // the only way to learn it.
            std::cout << "PORT=" << Sim.Port() << std::endl;
        }
        // With a 100 ms tick, an ended --once script is noticed within about 100 ms. sigtimedwait
        // returns the signal number for SIGTERM or SIGINT and -1 on timeout, so only a signal
        // breaks out early. Done stays false unless End is Stop.
        const timespec Tick{0, 100 * 1000 * 1000};
        while (!Sim.Done()) {
            if (sigtimedwait(&Signals, nullptr, &Tick) > 0) {
                break;
            }
        }
        // Reached both after a signal and after a --once script ends. Either way the transport
        // closes and the pty link is removed.
        Sim.Stop();
    } catch (const std::invalid_argument& E) {
        // An std::invalid_argument raised while making or running the player is reported like a
        // bad argument, with exit code 2.
        return Usage(E.what());
    }
    // Ending by signal or by the script's end both give exit code 0.
    return 0;
}
