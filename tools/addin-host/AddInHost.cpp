/*
 * Loads a COM add-in component and drives it as the 1C host does, from text commands. Run reads
 * options and a mode: register and unregister load a library and call its registration entry
 * point, while run makes a THost, whose Start creates the component by ProgID, passes it a
 * THostConnection through Init and reads its info. Each command, taken from the arguments or from
 * standard input, goes through Execute, where SplitCommand breaks it into words and Dispatch sends
 * get, set, call and waitfor to the component's ILanguageExtender, using ArgumentToVariant for
 * inputs and FormatValue for output. The connection counts error-log reports that carry a failing
 * scode. Execute takes that count before each command, so ErrorRaised tells whether this command
 * raised an error, and the run stops there.
 */
#include "AddInHost.h"
#include "KnownMembers.h"

#include "com/ComObject.h"
#include "com/Creation.h"
#include "com/Registry.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <iostream>
#include <thread>

using namespace com;

namespace addinhost {

// The connection object handed to Init: IDispatch plus the host interfaces that are switched on.
class THostConnection
    : public TComObject<IDispatch, IErrorLog, IStatusLine, IAsyncEvent, IExtWndsSupport> {
public:
    // FOut and FErr are references, so the streams must outlive every reference the component
    // keeps to this object, which can last past THost.
    THostConnection(std::ostream& out, std::ostream& err, TOptions options)
        : FOut(out), FErr(err), FOptions(options) {}

    // Counts every AddError call, whether its scode fails or not.
    int ErrorReports() const { return FErrorReports; }
    // Reports with a failing scode: the 1C host raises each as an error in the calling module.
    int FailedReports() const { return FFailedReports; }

    // IDispatch: the host offers no automation members.
    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        if (pctinfo)
            *pctinfo = 0;
        return E_NOTIMPL;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pp) override {
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // IErrorLog
    HRESULT AddError(const OLECHAR* pszPropName, EXCEPINFO* pExcepInfo) override {
        // Exceptions from building strings or writing streams are kept from crossing into the
        // component, which gets E_UNEXPECTED instead.
        try {
            // Counted before any check, so a report without a record still counts as an error
            // report, though never as a failed one.
            ++FErrorReports;
            std::string line = "ERROR";
            if (pszPropName && *pszPropName)
                line += " [" + Utf8(pszPropName) + "]";
            if (!pExcepInfo) {
                FErr << line << ": (no record)" << std::endl;
                return S_OK;
            }
            // The deferred fill-in runs on a copy, so the caller's structure is not changed by
            // this method.
            EXCEPINFO ei = *pExcepInfo;
            if (ei.pfnDeferredFillIn)
                ei.pfnDeferredFillIn(&ei); // fills the caller's texts; the caller frees them
            // A printed line reads like "ERROR [Weight] source: description (code 0, scode ...)".
            FErr << line << " " << Utf8(FromBSTR(ei.bstrSource)) << ": "
                 << Utf8(FromBSTR(ei.bstrDescription)) << " (code " << ei.wCode << ", scode "
                 << HResultText(ei.scode) << ")" << std::endl;
            // Only a failing scode counts toward FailedReports, which ErrorRaised compares.
            if (FAILED(ei.scode))
                ++FFailedReports;
            return S_OK;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    // IStatusLine
    HRESULT SetStatusLine(BSTR text) override {
        try {
            FOut << "STATUS " << Utf8(FromBSTR(text)) << std::endl;
            return S_OK;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
    HRESULT ResetStatusLine() override {
        try {
            FOut << "STATUS reset" << std::endl;
            return S_OK;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    // IAsyncEvent
    HRESULT SetEventBufferDepth(LONG depth) override {
        // The depth is only stored and given back; no events are buffered, since ExternalEvent
        // prints each one at once.
        FEventDepth = depth;
        return S_OK;
    }
    HRESULT GetEventBufferDepth(LONG* pDepth) override {
        if (!pDepth)
            return E_POINTER;
        *pDepth = FEventDepth;
        return S_OK;
    }
    HRESULT ExternalEvent(BSTR source, BSTR message, BSTR data) override {
        try {
            FOut << "EVENT " << Utf8(FromBSTR(source)) << ": " << Utf8(FromBSTR(message)) << ": "
                 << Utf8(FromBSTR(data)) << std::endl;
            return S_OK;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
    HRESULT CleanBuffer() override { return S_OK; }

    // IExtWndsSupport: this host has no windows.
    HRESULT GetAppMainFrame(HWND* pHwnd) override {
        if (pHwnd)
            *pHwnd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetAppMDIFrame(HWND* pHwnd) override {
        if (pHwnd)
            *pHwnd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT CreateAddInWindow(BSTR, BSTR, LONG, LONG, RECT*, LONG, HWND* pHwnd,
                              IDispatch** pDispatch) override {
        if (pHwnd)
            *pHwnd = nullptr;
        if (pDispatch)
            *pDispatch = nullptr;
        return E_NOTIMPL;
    }

protected:
    // Hides each interface switched off by a --no-... option, so that asking for it fails as if
    // the host lacked it; all other requests go to TComObject.
    IUnknown* GetInterface(REFIID riid) override {
        if ((!FOptions.ErrorLog && riid == IID_IErrorLog) ||
            (!FOptions.StatusLine && riid == IID_IStatusLine) ||
            (!FOptions.AsyncEvent && riid == IID_IAsyncEvent) ||
            (!FOptions.ExtWnds && riid == IID_IExtWndsSupport))
            return nullptr;
        return TComObject::GetInterface(riid);
    }

private:
    std::ostream& FOut;
    std::ostream& FErr;
    TOptions FOptions;
    int FErrorReports = 0;
    int FFailedReports = 0;
    LONG FEventDepth = 1;
};

// ---- command helpers --------------------------------------------------------------------------

bool SplitCommand(const std::string& line, std::vector<std::string>& words,
                  std::vector<bool>& quoted) {
    // Words are split on blanks; double quotes group blanks into a word, and inside quotes a
    // backslash escapes only a quote or a backslash. Example: call Send "a \"b\"" 5 gives call,
    // Send, a "b", 5, with only the third marked quoted.
    words.clear();
    quoted.clear();
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < line.size()) {
        while (i < line.size() && blank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        std::string word;
        bool inQuotes = false, wasQuoted = false;
        // Quotes may open in the middle of a word: x"y z" is one word, xy z, marked quoted, and ""
        // gives an empty quoted word.
        while (i < line.size() && (inQuotes || !blank(line[i]))) {
            char c = line[i++];
            if (c == '"') {
                inQuotes = !inQuotes;
                wasQuoted = true;
            } else if (inQuotes && c == '\\' && i < line.size() &&
                       (line[i] == '"' || line[i] == '\\')) {
                word += line[i++];
            } else {
                word += c;
            }
        }
        // An unclosed quote fails the whole line; Dispatch reports it with the line.
        if (inQuotes)
            return false;
        words.push_back(word);
        quoted.push_back(wasQuoted);
    }
    return true;
}

namespace {

bool ParseInt32(const std::string& s, int32_t& out) {
    // An optional sign counts only when digits follow it, so a lone "-" keeps i at 0 and fails the
    // digit check, and an empty string fails at once.
    size_t i = (s.size() > 1 && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    // At most 10 digits keeps v inside int64 before the range check; "-2147483648" is accepted,
    // while "2147483648" fails the range check.
    if (i == s.size() || s.size() - i > 10)
        return false;
    int64_t v = 0;
    for (size_t k = i; k < s.size(); ++k) {
        if (s[k] < '0' || s[k] > '9')
            return false;
        v = v * 10 + (s[k] - '0');
    }
    // s[0] exists here because an empty string was rejected above.
    if (s[0] == '-')
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

BSTR MakeName(const std::string& utf8) {
    // The caller frees the result with SysFreeString.
    return ToBSTR(std::string_view(utf8));
}

} // namespace

void ArgumentToVariant(const std::string& word, bool quoted, VARIANT* v) {
    int32_t n = 0;
    // Only an unquoted whole number in int32 range becomes an integer: 42 does, while "42" in
    // quotes, 4.5 and 3000000000 all go as text.
    if (!quoted && ParseInt32(word, n))
        VariantSetInt32(v, n);
    else
        VariantSetText(v, Utf16(word));
}

std::string FormatValue(const VARIANT& v) {
    const VARIANT* p = &v;
    // One level of a by-reference variant is followed; with a null pvarVal the outer variant is
    // formatted and falls to the default branch.
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal)
        p = v.pvarVal;
    switch (p->vt) {
    case VT_EMPTY:
        return "Empty";
    case VT_NULL:
        return "Null";
    case VT_BSTR:
        // Text is printed in quotes, so the text "5" and the number 5 look different.
        return "\"" + Utf8(FromBSTR(p->bstrVal)) + "\"";
    default:
        break;
    }
    std::u16string text;
    if (SUCCEEDED(VariantToText(*p, text)))
        return Utf8(text);
    // Types that VariantToText cannot turn into text show as their vt number.
    return "<type " + std::to_string(p->vt) + ">";
}

// ---- the host ---------------------------------------------------------------------------------

THost::THost(std::ostream& out, std::ostream& err, TOptions options) : FOut(out), FErr(err) {
    FConnection = new THostConnection(out, err, options);
    // This is the host's own reference; the component takes its own when Init hands it the
    // connection.
    FConnection->AddRef();
}

THost::~THost() {
    // Quit lets the component end through Done before the host releases its reference.
    Quit();
    FConnection->Release(); // freed now, or when the component lets go of its last reference
}

int THost::ErrorReports() const {
    return FConnection->ErrorReports();
}

bool THost::ErrorRaised() const {
    // True when any report with a failing scode has arrived since Execute took its count, that is,
    // during the current command.
    return FConnection->FailedReports() != FFailedReportsBefore;
}

bool THost::Fail(const std::string& message) {
    FErr << "addin-host: " << message << std::endl;
    // Always false, so callers can write return Fail(...).
    return false;
}

bool THost::Start(const std::string& progId) {
    if (Running())
        return Fail("a component is already running");
    // Stored before creation because MemberList asks for the CLSID of this ProgID.
    FProgId = progId;
    HRESULT hr = CoCreateInstanceByProgID(progId, IID_IInitDone, FInitDone.PutVoid());
    if (FAILED(hr) || !FInitDone) {
        std::string why = LastLoadError();
        // Not in the registry: which file was read, so that a registration made for another
        // user or under another TARVEX_COM_REGISTRY shows.
        if (!why.empty() && (hr == CO_E_CLASSSTRING || hr == REGDB_E_CLASSNOTREG)) {
            const std::string unread = RegistryReadError();
            why += " in the class registry " + (unread.empty() ? RegistryPath() : unread);
        }
        return Fail("cannot create " + progId + ": " + HResultText(hr) +
                    (why.empty() ? "" : " (" + why + ")"));
    }
    hr = QueryInterfaceOf(FInitDone.Get(), FExtender.Put());
    if (FAILED(hr) || !FExtender) {
        // Let go of on failure, so that no half-started component stays held.
        FInitDone.Reset();
        return Fail(progId + " has no ILanguageExtender: " + HResultText(hr));
    }
    hr = FInitDone->Init(static_cast<IDispatch*>(FConnection));
    // Anything but S_OK counts as failure, and the library is freed again through
    // CoFreeUnusedLibraries.
    if (hr != S_OK) {
        FExtender.Reset();
        FInitDone.Reset();
        CoFreeUnusedLibraries();
        return Fail("Init answered " + HResultText(hr));
    }
    bool ok = true;
    // GetInfo gets a one-element array; element 0 is what gets printed.
    SAFEARRAY* info = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    hr = FInitDone->GetInfo(&info);
    if (FAILED(hr)) {
        // Failures of GetInfo and RegisterExtensionAs make Start return false but leave the
        // component created; Quit ends it later.
        ok = Fail("GetInfo answered " + HResultText(hr));
    } else {
        TVariant version;
        LONG index = 0;
        SafeArrayGetElement(info, &index, &version);
        FOut << "GetInfo = " << FormatValue(version) << std::endl;
    }
    SafeArrayDestroy(info);

    BSTR name = nullptr;
    hr = FExtender->RegisterExtensionAs(&name);
    if (FAILED(hr))
        ok = Fail("RegisterExtensionAs answered " + HResultText(hr));
    else
        FOut << "RegisterExtensionAs = \"" << Utf8(FromBSTR(name)) << "\"" << std::endl;
    SysFreeString(name);
    return ok;
}

void THost::Quit() {
    // Quit runs for the quit command, at the end of Run and in the destructor, so it must bear
    // repetition: once FInitDone is empty, only the resets and CoFreeUnusedLibraries happen again.
    if (FInitDone)
        FInitDone->Done();
    FExtender.Reset();
    FInitDone.Reset();
    CoFreeUnusedLibraries();
}

bool THost::FindProp(const std::string& name, LONG& num) {
    BSTR bname = MakeName(name);
    // The -1 preset makes S_OK without a written number still fail; S_FALSE also counts as not
    // found, and then the member list is printed.
    num = -1;
    HRESULT hr = FExtender->FindProp(bname, &num);
    SysFreeString(bname);
    if (hr != S_OK || num < 0)
        return NotFound("property", name);
    return true;
}

bool THost::NotFound(const char* kind, const std::string& name) {
    // Prints two lines, the name that was not found and the list of members, and returns false.
    Fail(std::string(kind) + " not found: " + name);
    return Fail(MemberList());
}

std::string THost::MemberList() {
    // Both editions answer empty member names, as the 1C host expects of them; their names come
    // from the editions' own tables. Any other component is asked for its names.
    CLSID clsid{};
    // The edition's own table is used when the ProgID turns into a known CLSID; otherwise the
    // component is asked.
    const TMemberTable* known =
        SUCCEEDED(CLSIDFromProgID(FProgId, &clsid)) ? KnownMembers(clsid) : nullptr;
    auto asked = [&](bool prop, LONG n, LONG alias) {
        BSTR b = nullptr;
        HRESULT hr =
            prop ? FExtender->GetPropName(n, alias, &b) : FExtender->GetMethodName(n, alias, &b);
        std::string name = SUCCEEDED(hr) ? Utf8(FromBSTR(b)) : "";
        SysFreeString(b);
        // "?" stands for a name the component could not give.
        return name.empty() ? std::string("?") : name;
    };
    auto list = [&](bool prop) {
        std::string text;
        auto add = [&](const std::string& rus, const std::string& eng) {
            text += (text.empty() ? "" : ", ") + rus + " / " + eng;
        };
        if (known) {
            for (const TMember& m : prop ? known->Props : known->Methods)
                add(Utf8(m.RusName), Utf8(m.EngName));
        } else {
            LONG count = 0;
            if (FAILED(prop ? FExtender->GetNProps(&count) : FExtender->GetNMethods(&count)))
                count = 0;
            for (LONG n = 0; n < count; ++n) // alias 1: the Russian name, 0: the English one
                add(asked(prop, n, 1), asked(prop, n, 0));
        }
        // "none" when there are no members of that kind.
        return text.empty() ? std::string("none") : text;
    };
    // For example: "AddIn.X has properties: A / B; methods: none (Russian / English names)".
    return FProgId + " has properties: " + list(true) + "; methods: " + list(false) +
           " (Russian / English names)";
}

bool THost::Get(const std::vector<std::string>& words) {
    if (words.size() != 2)
        return Fail("usage: get NAME");
    LONG num;
    if (!FindProp(words[1], num))
        return false;
    TVariant value;
    HRESULT hr = FExtender->GetPropVal(num, &value);
    // A raised error is checked before hr, so no value is printed even when hr is S_OK.
    if (ErrorRaised())
        return false;
    if (hr != S_OK)
        return Fail("GetPropVal(" + std::to_string(num) + ") for " + words[1] + " answered " +
                    HResultText(hr));
    FOut << words[1] << " = " << FormatValue(value) << std::endl;
    return true;
}

bool THost::Set(const std::vector<std::string>& words, const std::vector<bool>& quoted) {
    if (words.size() != 3)
        return Fail("usage: set NAME VALUE");
    LONG num;
    if (!FindProp(words[1], num))
        return false;
    TVariant value;
    ArgumentToVariant(words[2], quoted[2], &value);
    HRESULT hr = FExtender->SetPropVal(num, &value);
    if (ErrorRaised())
        return false;
    if (hr != S_OK)
        return Fail("SetPropVal(" + std::to_string(num) + ") for " + words[1] + " answered " +
                    HResultText(hr));
    // ":=" prints the value as it was sent, after conversion, so the integer 5 and the text "5"
    // can be told apart.
    FOut << words[1] << " := " << FormatValue(value) << std::endl;
    return true;
}

bool THost::Call(const std::vector<std::string>& words, const std::vector<bool>& quoted) {
    if (words.size() < 2)
        return Fail("usage: call NAME [ARG ...]");
    const std::string& name = words[1];
    BSTR bname = MakeName(name);
    LONG num = -1;
    HRESULT hr = FExtender->FindMethod(bname, &num);
    SysFreeString(bname);
    if (hr != S_OK || num < 0)
        return NotFound("method", name);

    LONG nParams = 0;
    hr = FExtender->GetNParams(num, &nParams);
    if (FAILED(hr))
        return Fail("GetNParams(" + std::to_string(num) + ") answered " + HResultText(hr));
    const size_t nArgs = words.size() - 2;
    // A negative count is read as 0, and fewer arguments than parameters are allowed.
    if (nArgs > static_cast<size_t>(nParams < 0 ? 0 : nParams))
        return Fail(name + " takes " + std::to_string(nParams) + " parameters, " +
                    std::to_string(nArgs) + " given");

    // Exactly the arguments given: a method reads missing ones as empty values.
    SAFEARRAY* params = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(nArgs));
    // With no arguments the array still exists, with zero elements.
    if (!params)
        return Fail("out of memory");
    std::string shown;
    for (size_t i = 0; i < nArgs; ++i) {
        TVariant arg;
        ArgumentToVariant(words[2 + i], quoted[2 + i], &arg);
        LONG index = static_cast<LONG>(i);
        SafeArrayPutElement(params, &index, &arg);
        // shown repeats the arguments as sent: call Send 5 "x" prints Send(5, "x").
        shown += (i ? ", " : "") + FormatValue(arg);
    }

    BOOL hasRetVal = 0;
    hr = FExtender->HasRetVal(num, &hasRetVal);
    bool ok = true;
    if (FAILED(hr)) {
        ok = Fail("HasRetVal(" + std::to_string(num) + ") answered " + HResultText(hr));
    } else if (hasRetVal) {
        TVariant result;
        // The array goes by address, and SafeArrayDestroy at the end frees whatever params points
        // to after the call.
        hr = FExtender->CallAsFunc(num, &result, &params);
        if (ErrorRaised()) {
            ok = false; // the caller gets no result
        } else {
            FOut << name << "(" << shown << ") = " << FormatValue(result) << std::endl;
            // The result is printed even when hr is not S_OK; the failure is then reported after
            // it.
            if (hr != S_OK)
                ok = Fail("CallAsFunc(" + std::to_string(num) + ") for " + name + " answered " +
                          HResultText(hr));
        }
    } else {
        hr = FExtender->CallAsProc(num, &params);
        if (ErrorRaised()) {
            ok = false;
        } else {
            FOut << name << "(" << shown << ")" << std::endl;
            if (hr != S_OK)
                ok = Fail("CallAsProc(" + std::to_string(num) + ") for " + name + " answered " +
                          HResultText(hr));
        }
    }
    SafeArrayDestroy(params);
    return ok;
}

bool THost::WaitFor(const std::vector<std::string>& words) {
    int32_t ms = 10000;
    // MS is optional and defaults to 10000; a fourth word that is not an int32 is a usage error.
    if (words.size() < 3 || words.size() > 4 || (words.size() == 4 && !ParseInt32(words[3], ms)))
        return Fail("usage: waitfor NAME VALUE [MS]");
    LONG num;
    if (!FindProp(words[1], num))
        return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string last;
    for (;;) {
        TVariant value;
        HRESULT hr = FExtender->GetPropVal(num, &value);
        if (ErrorRaised())
            return false;
        if (hr != S_OK)
            return Fail("GetPropVal(" + std::to_string(num) + ") for " + words[1] + " answered " +
                        HResultText(hr));
        std::u16string text;
        // The comparison is exact text: VALUE 1 matches an integer 1 but not text " 1".
        if (SUCCEEDED(VariantToText(value, text)) && Utf8(text) == words[2]) {
            FOut << words[1] << " = " << FormatValue(value) << std::endl;
            return true;
        }
        last = FormatValue(value);
        // The deadline is checked after each read, so at least one read happens even with MS 0 or
        // negative; otherwise the property is read every 20 ms.
        if (std::chrono::steady_clock::now() >= deadline)
            return Fail(words[1] + " did not become " + words[2] + " within " + std::to_string(ms) +
                        " ms (last " + last + ")");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool THost::Execute(const std::string& line) {
    // The count is taken before the command, so ErrorRaised sees only reports made during it.
    FFailedReportsBefore = FConnection->FailedReports();
    const bool ok = Dispatch(line);
    FRaised = ErrorRaised();
    // A command whose Dispatch succeeded still fails when the component raised an error; FRaised
    // is what Raised reports to Run.
    return ok && !FRaised;
}

bool THost::Dispatch(const std::string& line) {
    std::vector<std::string> words;
    std::vector<bool> quoted;
    if (!SplitCommand(line, words, quoted))
        return Fail("unclosed quote: " + line);
    // A blank line and an unquoted word starting with # are skipped; quoted[0] is checked first,
    // so front is only taken on an unquoted word, which is never empty.
    if (words.empty() || (!quoted[0] && words[0].front() == '#'))
        return true;
    const std::string& cmd = words[0];
    // quit works without a running component and makes Run stop after this command.
    if (cmd == "quit") {
        FQuitRequested = true;
        Quit();
        return true;
    }
    if (cmd == "wait") {
        int32_t ms = 0;
        if (words.size() != 2 || !ParseInt32(words[1], ms) || ms < 0)
            return Fail("usage: wait MS");
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    // Unknown commands are rejected before the running check, so a typo reads as unknown even
    // without a component.
    if (cmd != "get" && cmd != "set" && cmd != "call" && cmd != "waitfor")
        return Fail("unknown command: " + cmd);
    if (!Running())
        return Fail("no component is running");
    if (cmd == "get")
        return Get(words);
    if (cmd == "set")
        return Set(words, quoted);
    if (cmd == "call")
        return Call(words, quoted);
    return WaitFor(words);
}

// ---- the program ------------------------------------------------------------------------------

namespace {

const char* const kUsage =
    "usage: addin-host register LIBRARY\n"
    "       addin-host unregister LIBRARY\n"
    "       addin-host [--no-errorlog] [--no-statusline] [--no-asyncevent] [--no-extwnds]\n"
    "                  run [PROGID] [COMMAND ...]\n"
    "       addin-host --help\n";

const char* const kHelp =
    "register writes a component library's class into the class registry, unregister takes it\n"
    "out again. run creates the component registered as PROGID (default AddIn.Tarvex) as the 1C\n"
    "host does and runs the COMMANDs on it in order. Each COMMAND is ONE argument: put a command\n"
    "with its arguments in quotes. Without COMMANDs they are read from standard input, one a\n"
    "line.\n"
    "\n"
    "Commands:\n"
    "  get NAME                 read a property\n"
    "  set NAME VALUE           write a property\n"
    "  call NAME [ARG ...]      call a method\n"
    "  wait MS                  sleep MS milliseconds\n"
    "  waitfor NAME VALUE [MS]  wait until a property reads VALUE (at most MS, default 10000)\n"
    "  quit                     end the component\n"
    "NAME is a member's Russian or English name. An ARG or VALUE that is a whole number goes to\n"
    "the component as an integer, anything else as text; a word in double quotes is always text.\n"
    "--no-... leaves that interface out of the connection object the component is given.\n"
    "\n"
    "Example: the background edition, reading the weight server on this computer at port 8810:\n"
    "  addin-host register ./libTarvexBackground.so\n"
    "  addin-host run AddIn.Tarvex \"call Connect 127.0.0.1 8810\" \"wait 1000\" \"get Weight\" "
    "quit\n"
    "\n"
    "What the component puts in the host's error log goes to the error stream as ERROR lines.\n"
    "One with a failing code is an error the 1C host raises in the calling module: the run\n"
    "stops at that command, which prints no value. Other failures let the next commands run.\n"
    "\n"
    "Exit code: 0 when every command succeeded, 1 when one failed, 2 for wrong usage.\n";

// Commands that need arguments: standing alone as an argument, they were not quoted.
bool IsBareCommandName(const std::string& arg) {
    // A bare get, set, call, wait or waitfor as an argument is a command split from its arguments
    // by missing quotes.
    return arg == "get" || arg == "set" || arg == "call" || arg == "wait" || arg == "waitfor";
}

int CallRegistration(const std::string& library, const char* entry, std::ostream& out,
                     std::ostream& err) {
    char resolved[PATH_MAX];
    // realpath checks that the file exists and gives dlopen an absolute path, which the messages
    // then show.
    if (!::realpath(library.c_str(), resolved)) {
        err << "addin-host: no such library: " << library << std::endl;
        return 1;
    }
    // RTLD_NOW resolves all symbols at load, so a library with an unresolved symbol fails here
    // rather than in the call.
    void* handle = ::dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        err << "addin-host: cannot load " << resolved << ": " << (why ? why : "") << std::endl;
        return 1;
    }
    auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, entry));
    if (!fn) {
        err << "addin-host: " << resolved << " does not export " << entry << std::endl;
        ::dlclose(handle);
        return 1;
    }
    HRESULT hr = fn();
    ::dlclose(handle);
    out << entry << " = " << HResultText(hr) << std::endl;
    // On failure the registry's last error, when there is one, is printed after the code.
    if (FAILED(hr)) {
        err << "addin-host: " << entry << " failed: " << HResultText(hr) << std::endl;
        if (std::string why = LastRegistryError(); !why.empty())
            err << "addin-host: " << why << std::endl;
        return 1;
    }
    return 0;
}

bool IsCommandWord(const std::string& arg) {
    // A word with a blank or tab is a command given with its arguments; quit takes no arguments,
    // so it counts too.
    return arg.find_first_of(" \t") != std::string::npos || arg == "quit";
}

} // namespace

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err) {
    TOptions options;
    size_t i = 0;
    auto takeOptions = [&]() -> bool {
        // Options are taken only while words start with "--"; any unknown one is a usage error.
        // This runs before the mode and again after "run".
        for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
            if (args[i] == "--no-errorlog")
                options.ErrorLog = false;
            else if (args[i] == "--no-statusline")
                options.StatusLine = false;
            else if (args[i] == "--no-asyncevent")
                options.AsyncEvent = false;
            else if (args[i] == "--no-extwnds")
                options.ExtWnds = false;
            else
                return false;
        }
        return true;
    };
    // Help is given only when it is the only argument.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << kUsage << "\n"
            << kHelp << "\nThe class registry: "
            << (RegistryPath().empty() ? RegistryPathError() : RegistryPath()) << "\n";
        return 0;
    }
    if (!takeOptions() || i >= args.size()) {
        err << kUsage << "addin-host --help tells more.\n";
        return 2;
    }
    const std::string mode = args[i++];
    if (mode == "register" || mode == "unregister") {
        // register and unregister need exactly one library argument.
        if (i + 1 != args.size()) {
            err << kUsage;
            return 2;
        }
        return CallRegistration(
            args[i], mode == "register" ? "DllRegisterServer" : "DllUnregisterServer", out, err);
    }
    if (mode != "run" || !takeOptions()) {
        err << kUsage;
        return 2;
    }
    // Exit 2 when a bare command name appears; the suggestion joins the words after it up to the
    // next command, so "run get Weight" suggests "get Weight".
    for (size_t k = i; k < args.size(); ++k) {
        if (!IsBareCommandName(args[k]))
            continue;
        std::string meant = args[k];
        for (size_t j = k + 1;
             j < args.size() && !IsBareCommandName(args[j]) && !IsCommandWord(args[j]); ++j)
            meant += " " + args[j];
        err << "addin-host: \"" << args[k] << "\" stands "
            << (k == i ? "where the PROGID goes" : "alone")
            << ", but it is a command: give each command with its arguments as one argument in "
               "quotes, such as \""
            << meant << "\"" << std::endl;
        return 2;
    }
    std::string progId = "AddIn.Tarvex";
    // The first word is a ProgID unless it looks like a command; otherwise AddIn.Tarvex is used.
    if (i < args.size() && !IsCommandWord(args[i]))
        progId = args[i++];

    bool ok = true;
    {
        // The scope ends the host, with its Quit and Release, before the final flush.
        THost host(out, err, options);
        if (!host.Start(progId)) {
            out.flush();
            return 1;
        }
        // False once the run ends: a quit, or an error the component raised.
        auto step = [&](const std::string& command) {
            // Execute always runs first, and ok keeps any earlier failure, so one failed command
            // makes the exit code 1.
            ok = host.Execute(command) && ok;
            if (host.Raised())
                err << "addin-host: stopped at \"" << command
                    << "\": the component reported an error" << std::endl;
            // The loop over arguments or input lines stops after a raised error or a quit.
            return !host.Raised() && !host.QuitRequested();
        };
        if (i < args.size()) {
            while (i < args.size() && step(args[i]))
                ++i;
        } else {
            std::string line;
            // Reads one command per line until end of input or a stop.
            while (std::getline(in, line) && step(line)) {
            }
        }
        host.Quit();
    }
    out.flush();
    // 0 only when every command succeeded; a failed Start already returned 1.
    return ok ? 0 : 1;
}

} // namespace addinhost
