// scale-sim: plays a CAS CI weighing indicator for the server's drivers.
//
//   scale-sim --tcp 127.0.0.1:PORT [options]   converter stand-in; PORT 0 picks a free port
//   scale-sim --pty DIR/COM3 [options]         pseudo-terminal linked as DIR/COM3
// Options:
//   --script TEXT   weight script (syntax in scalesim/ScaleSim.h); default
//                   "rise:0..12.34:3s,motion:2s,stable:12.34:10s"
//   --rate N        lines per second (default 10)
//   --loop          start the script over after its last step
//   --once          end the program after the last step
//                   (default: the last step goes on until the program is stopped)
// On start it prints where it plays, one "KEY=value" line each, and flushes:
//   PORT=41234                              (--tcp)
//   PTY=/path/COM3 and SLAVE=/dev/pts/7     (--pty)
// SIGTERM or SIGINT stop it cleanly (exit code 0); bad arguments give exit code 2, a transport
// that cannot be opened exit code 1.

#include "scalesim/ScaleSim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kDefaultScript = "rise:0..12.34:3s,motion:2s,stable:12.34:10s";

int Usage(const std::string& Problem) {
    std::cerr << "scale-sim: " << Problem << "\n"
              << "usage: scale-sim (--tcp HOST:PORT | --pty LINK) [--script TEXT] [--rate N]"
                 " [--loop | --once]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    scalesim::TSimOptions Options;
    std::string Script = kDefaultScript;
    bool HaveTransport = false;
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
                const std::string Where = Value();
                const std::size_t Colon = Where.rfind(':');
                if (Colon == std::string::npos) {
                    throw std::invalid_argument("--tcp needs HOST:PORT");
                }
                const std::string PortText = Where.substr(Colon + 1);
                char* End = nullptr;
                const long Port = std::strtol(PortText.c_str(), &End, 10);
                if (PortText.empty() || *End != '\0' || Port < 0 || Port > 65535) {
                    throw std::invalid_argument("--tcp port must be 0 to 65535");
                }
                Options.Transport = scalesim::TSimOptions::TTransport::Tcp;
                Options.Host = Where.substr(0, Colon);
                Options.Port = static_cast<uint16_t>(Port);
                HaveTransport = true;
            } else if (Arg == "--pty") {
                Options.Transport = scalesim::TSimOptions::TTransport::Pty;
                Options.LinkPath = Value();
                HaveTransport = true;
            } else if (Arg == "--script") {
                Script = Value();
            } else if (Arg == "--rate") {
                const std::string Text = Value();
                char* End = nullptr;
                Options.Rate = std::strtod(Text.c_str(), &End);
                if (Text.empty() || *End != '\0') {
                    throw std::invalid_argument("--rate needs a number");
                }
            } else if (Arg == "--loop") {
                Options.End = scalesim::TSimOptions::TEnd::Loop;
            } else if (Arg == "--once") {
                Options.End = scalesim::TSimOptions::TEnd::Stop;
            } else if (Arg == "--help" || Arg == "-h") {
                Usage("plays a CAS CI indicator");
                return 0;
            } else {
                throw std::invalid_argument("unknown option " + Arg);
            }
        }
        if (!HaveTransport) {
            throw std::invalid_argument("give --tcp or --pty");
        }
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

    try {
        scalesim::TScaleSim Sim(Options);
        if (!Sim.Start()) {
            std::cerr << "scale-sim: cannot open "
                      << (Options.Transport == scalesim::TSimOptions::TTransport::Tcp
                              ? Options.Host + ":" + std::to_string(Options.Port)
                              : Options.LinkPath)
                      << "\n";
            return 1;
        }
        if (Options.Transport == scalesim::TSimOptions::TTransport::Tcp) {
            std::cout << "PORT=" << Sim.Port() << std::endl;
        } else {
            std::cout << "PTY=" << Options.LinkPath << "\nSLAVE=" << Sim.SlavePath() << std::endl;
        }
        const timespec Tick{0, 100 * 1000 * 1000};
        while (!Sim.Done()) {
            if (sigtimedwait(&Signals, nullptr, &Tick) > 0) {
                break;
            }
        }
        Sim.Stop();
    } catch (const std::invalid_argument& E) {
        return Usage(E.what());
    }
    return 0;
}
