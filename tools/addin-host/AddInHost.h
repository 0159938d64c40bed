// A stand-in for the 1C:Enterprise host: registers a component library, creates the component by
// its programmatic identifier, gives it a connection object and drives its properties and
// methods from text commands. The program (main.cpp) is a thin shell over this library so that
// tests can drive a host in their own process.
//
// Commands, one per line (blank lines and lines starting with "#" are skipped):
//   get NAME                    read a property            -> NAME = value
//   set NAME VALUE              write a property           -> NAME := value
//   call NAME [ARG ...]         call a method              -> NAME(args) = value, or NAME(args)
//   wait MS                     sleep
//   waitfor NAME VALUE [MS]     poll a property until its value as text equals VALUE
//                               (default 10000 ms)         -> NAME = value
//   quit                        Done, release, unload unused libraries
// Names are matched by the component (Russian or English). An argument that is a decimal 32-bit
// integer is passed as VT_I4, anything else as text (VT_BSTR); double quotes force text and may
// hold blanks ("\"" and "\\" inside them stand for " and \).
// Values print as: integers and reals as numbers, text in double quotes, True/False, Empty.
// Error reports of the component go to the error stream as
//   ERROR <source>: <description> (code <wCode>, scode <name>)
// One with a failing scode is raised, as the 1C host raises it in the calling module: the command
// fails without printing a value, and the program's run stops there. Host-side failures go to
// the error stream as "addin-host: ..." and make the run fail; the next commands still run.
#pragma once

#include "com/AddIn.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace addinhost {

// Which host interfaces the connection object offers.
struct TOptions {
    bool ErrorLog = true;
    bool StatusLine = true;
    bool AsyncEvent = true;
    bool ExtWnds = true;
};

class THostConnection;

class THost {
public:
    THost(std::ostream& out, std::ostream& err, TOptions options = {});
    ~THost(); // quits when still running
    THost(const THost&) = delete;
    THost& operator=(const THost&) = delete;

    // Creates the component, then Init, GetInfo and RegisterExtensionAs. False on failure.
    bool Start(const std::string& progId);
    // One command line. False on a host-side failure (the host keeps running) or a raised error.
    bool Execute(const std::string& line);
    // The last command ended in an error the component raised (a report with a failing scode).
    bool Raised() const { return FRaised; }
    // Done, release, CoFreeUnusedLibraries. Harmless when not running.
    void Quit();

    bool Running() const { return FInitDone.Get() != nullptr; }
    // True once a "quit" command was executed.
    bool QuitRequested() const { return FQuitRequested; }
    // Error reports received through IErrorLog so far.
    int ErrorReports() const;

private:
    bool Dispatch(const std::string& line);
    // The component reported a failing scode during the command in progress.
    bool ErrorRaised() const;
    bool Get(const std::vector<std::string>& words);
    bool Set(const std::vector<std::string>& words, const std::vector<bool>& quoted);
    bool Call(const std::vector<std::string>& words, const std::vector<bool>& quoted);
    bool WaitFor(const std::vector<std::string>& words);
    bool FindProp(const std::string& name, com::LONG& num);
    // Fails for a member name the component does not know, listing the ones it does.
    bool NotFound(const char* kind, const std::string& name);
    std::string MemberList();
    bool Fail(const std::string& message);

    std::ostream& FOut;
    std::ostream& FErr;
    std::string FProgId;
    THostConnection* FConnection = nullptr;
    com::TComPtr<com::IInitDone> FInitDone;
    com::TComPtr<com::ILanguageExtender> FExtender;
    bool FQuitRequested = false;
    int FFailedReportsBefore = 0;
    bool FRaised = false;
};

// Splits a command line into words; `quoted` tells which words were written in quotes.
// False when a quote is not closed.
bool SplitCommand(const std::string& line, std::vector<std::string>& words,
                  std::vector<bool>& quoted);
// The argument as the host passes it: VT_I4 for a decimal 32-bit integer not in quotes, else text.
void ArgumentToVariant(const std::string& word, bool quoted, com::VARIANT* v);
// A value as the host prints it.
std::string FormatValue(const com::VARIANT& v);

// The whole program: `addin-host register LIB`, `addin-host unregister LIB`,
// `addin-host [options] run [PROGID] [COMMAND ...]` (commands from `in` when none are given),
// `addin-host --help` (to `out`). Options: --no-errorlog, --no-statusline, --no-asyncevent,
// --no-extwnds.
// Returns the exit code: 0 success, 1 a failure, 2 wrong usage.
int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err);

} // namespace addinhost
