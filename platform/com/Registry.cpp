/*
 * Keeps a per-user class registry in an INI file, with each backslash-separated key path stored as
 * a section and each value name as an entry; the empty name is stored as "@". RegistryPath picks
 * the file from TARVEX_COM_REGISTRY, then XDG_DATA_HOME, then the home folder. Every change runs
 * inside Change and a TTransaction, which takes an exclusive flock on a sibling ".lock" file,
 * reads the file only after locking, and writes it back only on Commit. Reads open the file
 * directly without the lock. RegisterClass and UnregisterClass build and remove the linked CLSID,
 * InprocServer32 and ProgID sections.
 */
#include "com/Registry.h"

#include "rtl/Classes.h"
#include "rtl/IniFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace com {
namespace {

// The stored name of the default value; ValueName maps an empty name to it.
const char* const kDefaultValueName = "@";

const char* const kNoLocation =
    "The class registry has no place: neither TARVEX_COM_REGISTRY nor HOME is set and the user "
    "has no home folder";

// "" when the user has none. There is no fallback to a shared folder: anyone could put class
// entries there, and the host loads whatever library an entry names.
std::string HomeFolder() {
    // A non-empty HOME wins over the password database.
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    struct passwd pw {};
    struct passwd* found = nullptr;
    // If the entry does not fit in this buffer, getpwuid_r fails with ERANGE and the user is
    // treated as having no home.
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_dir)
        return pw.pw_dir;
    return {};
}

// The file in use; raises rtl::Exception when there is none.
std::string RequiredRegistryPath() {
    std::string path = RegistryPath();
    if (path.empty())
        throw rtl::Exception(kNoLocation);
    return path;
}

// Per thread, so each caller sees only the failure of its own last change; Change clears it before
// each change.
thread_local std::string tLastChangeError;

// A change of the file `path` that failed; `why` names what and the system's reason.
[[noreturn]] void CannotWrite(const std::string& path, const std::string& why) {
    throw rtl::Exception("The class registry " + path + " cannot be written: " + why);
}

std::string SystemReason(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Creates every missing folder above the file.
void MakeParentFolders(const std::string& file) {
    // The search starts at index 1 so a leading slash gives no empty folder; for "/a/b/f.ini" it
    // creates "/a" then "/a/b", and a folder that already exists is not an error.
    for (size_t pos = file.find('/', 1); pos != std::string::npos; pos = file.find('/', pos + 1)) {
        std::string folder = file.substr(0, pos);
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            CannotWrite(file, SystemReason("cannot create the folder " + folder, errno));
    }
}

// Why the folder of `file` takes no new file, as far as the system tells; "" when it seems to.
std::string FolderProblem(const std::string& file) {
    const size_t slash = file.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    // Creating a file needs write and search rights on the folder, checked with the effective ids.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return SystemReason(folder, errno);
    return {};
}

bool HasEdgeBlank(const std::string& s) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return !s.empty() && (blank(s.front()) || blank(s.back()));
}

bool HasLineBreakOrZero(const std::string& s) {
    // The explicit length of 3 keeps the NUL in the set; a plain literal would end before it.
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// A key path the file can hold as a section name: no empty parts, no brackets.
bool ValidKey(const std::string& key) {
    // Rejects what a single section header line cannot carry: line breaks, NUL, brackets and
    // blanks at either end.
    if (key.empty() || HasEdgeBlank(key) || HasLineBreakOrZero(key) ||
        key.find_first_of("[]") != std::string::npos)
        return false;
    // Each of these leaves an empty part, for example "\\a", "CLSID\\" or "a\\\\b".
    if (key.front() == '\\' || key.back() == '\\' || key.find("\\\\") != std::string::npos)
        return false;
    return true;
}

bool ValidValueName(const std::string& name) {
    if (name.empty())
        return true;
    // A '=' would split the name from the value, and a leading ';' or '[' would read back as a
    // comment or a section line.
    return !HasEdgeBlank(name) && !HasLineBreakOrZero(name) &&
           name.find('=') == std::string::npos && name.front() != ';' && name.front() != '[';
}

bool ValidData(const std::string& data) {
    return !HasEdgeBlank(data) && !HasLineBreakOrZero(data) &&
           data.size() <= rtl::TIniFile::MaxValueLength;
}

std::string ValueName(const std::string& name) {
    return name.empty() ? kDefaultValueName : name;
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size())
        return false;
    // Key names match without regard to case, so "clsid\\" matches "CLSID\\".
    return rtl::SameText(s.substr(0, prefix.size()), prefix);
}

bool HasSubKeys(const rtl::TIniFile& ini, const std::string& key) {
    for (const auto& section : ini.ReadSections())
        if (StartsWithNoCase(section, key + "\\"))
            return true;
    return false;
}

// One change of the registry: holds the exclusive lock from construction to destruction and
// sees the file as it is once the lock is held.
class TTransaction {
public:
    // Order matters: the path is resolved first (throwing if there is none), then the folders are
    // made, the lock is taken, and only then is the file read, so a change made by another process
    // before the lock was taken is not lost.
    TTransaction() : FPath(RequiredRegistryPath()) {
        MakeParentFolders(FPath);
        std::string lockPath = FPath + ".lock";
        FLockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (FLockFd < 0)
            CannotWrite(FPath, SystemReason(lockPath, errno));
        // Retried after a signal. On any other error the descriptor is closed by hand, because the
        // destructor does not run when a constructor throws.
        while (::flock(FLockFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::close(FLockFd);
                CannotWrite(FPath, SystemReason("cannot lock " + lockPath, error));
            }
        }
        FIni = std::make_unique<rtl::TIniFile>(FPath);
        // A file that is there but cannot be read would be replaced by one with only this change.
        if (const int error = FIni->ReadError(); error != 0) {
            ::close(FLockFd);
            CannotWrite(FPath, SystemReason("cannot read " + FPath, error));
        }
    }
    ~TTransaction() { ::close(FLockFd); } // closing releases the lock
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    rtl::TIniFile& Ini() { return *FIni; }
    // The destructor never calls UpdateFile, so a transaction without Commit writes nothing; the
    // lock is still held while the file is written.
    void Commit() {
        try {
            FIni->UpdateFile();
        } catch (const rtl::Exception&) {
            // The writer does not keep the system's reason; the usual one is the folder's.
            std::string why = FolderProblem(FPath);
            CannotWrite(FPath, why.empty() ? "the new file could not be put in place" : why);
        }
    }

private:
    std::string FPath;
    int FLockFd = -1;
    std::unique_ptr<rtl::TIniFile> FIni;
};

// Runs one change of the registry, keeping why it failed for LastRegistryError.
template <class F> HRESULT Change(HRESULT otherwise, F&& body) noexcept {
    // Cleared first, so after a successful change LastRegistryError returns "".
    tLastChangeError.clear();
    return NoThrow(otherwise, [&]() -> HRESULT {
        try {
            return body();
        } catch (const rtl::Exception& e) {
            tLastChangeError = e.Message();
            throw;
        }
    });
}

} // namespace

std::string RegistryPath() {
    // An explicit file wins; XDG_DATA_HOME is used only when it is an absolute path.
    if (const char* e = std::getenv("TARVEX_COM_REGISTRY"); e && *e)
        return e;
    std::string base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/')
        base = x;
    else if (std::string home = HomeFolder(); !home.empty())
        base = home + "/.local/share";
    else
        return {};
    return base + "/tarvex/com-registry.ini";
}

std::string RegistryPathError() {
    return RegistryPath().empty() ? kNoLocation : "";
}

std::string LastRegistryError() {
    return tLastChangeError;
}

std::string RegistryReadError() {
    const std::string path = RegistryPath();
    if (path.empty())
        return {};
    struct stat st {};
    // A missing file reports stat's error; a file that exists is opened to get the reader's error.
    const int error = ::stat(path.c_str(), &st) != 0 ? errno : rtl::TIniFile(path).ReadError();
    return error != 0 ? SystemReason(path, error) : "";
}

HRESULT RegSetValue(const std::string& key, const std::string& name, const std::string& value) {
    return Change(REGDB_E_WRITEREGDB, [&]() -> HRESULT {
        // Validation comes before the lock, so bad input returns E_INVALIDARG without creating
        // folders or touching the file.
        if (!ValidKey(key) || !ValidValueName(name) || !ValidData(value))
            return E_INVALIDARG;
        TTransaction t;
        t.Ini().WriteString(key, ValueName(name), value);
        t.Commit();
        return S_OK;
    });
}

HRESULT RegQueryValue(const std::string& key, const std::string& name, std::string* value) {
    if (!value)
        return E_POINTER;
    // Reads take no lock and do not go through Change, so LastRegistryError is not updated by
    // them.
    return NoThrow(REGDB_E_READREGDB, [&]() -> HRESULT {
        rtl::TIniFile ini(RequiredRegistryPath());
        // Checking that the value exists tells a missing value apart from one stored as empty.
        if (!ini.ValueExists(key, ValueName(name)))
            return REGDB_E_KEYMISSING;
        *value = ini.ReadString(key, ValueName(name), "");
        return S_OK;
    });
}

HRESULT RegDeleteKey(const std::string& key) {
    return Change(REGDB_E_WRITEREGDB, [&]() -> HRESULT {
        if (!ValidKey(key))
            return E_INVALIDARG;
        TTransaction t;
        // The subkey test comes first, so a key that exists only through its children still gets
        // E_ACCESSDENIED. A missing key with no children gives S_FALSE and nothing is written.
        if (HasSubKeys(t.Ini(), key))
            return E_ACCESSDENIED;
        if (!t.Ini().SectionExists(key))
            return S_FALSE;
        t.Ini().EraseSection(key);
        t.Commit();
        return S_OK;
    });
}

bool RegKeyExists(const std::string& key) {
    try {
        // Any failure, including having no location, reads as an absent key.
        return rtl::TIniFile(RequiredRegistryPath()).SectionExists(key);
    } catch (...) {
        return false;
    }
}

std::vector<std::string> RegSubKeys(const std::string& key) {
    std::vector<std::string> out;
    try {
        // An empty key lists the top-level keys. For key "CLSID" with sections "CLSID\\{x}" and
        // "CLSID\\{x}\\ProgID", the result is "{x}" once.
        std::string prefix = key.empty() ? "" : key + "\\";
        for (const auto& section : rtl::TIniFile(RequiredRegistryPath()).ReadSections()) {
            if (!StartsWithNoCase(section, prefix))
                continue;
            std::string rest = section.substr(prefix.size());
            std::string child = rest.substr(0, rest.find('\\'));
            // Skips sections equal to the prefix itself or starting with a backslash.
            if (child.empty())
                continue;
            bool seen = false;
            // Duplicates are dropped without regard to case, and the first spelling seen is kept.
            for (const auto& c : out)
                seen = seen || rtl::SameText(c, child);
            if (!seen)
                out.push_back(child);
        }
    } catch (...) {
    }
    return out;
}

HRESULT RegisterClass(REFCLSID clsid, const std::string& progId, const std::string& description,
                      const std::string& libraryPath, const std::string& threadingModel) {
    return Change(SELFREG_E_CLASS, [&]() -> HRESULT {
        const std::string clsidText = GUIDToString(clsid);
        const std::string classKey = "CLSID\\" + clsidText;
        const std::string serverKey = classKey + "\\InprocServer32";
        // The ProgID must be a single top-level part, because it becomes both a section and the
        // parent of its "\\Clsid" section.
        if (!ValidKey(progId) || progId.find('\\') != std::string::npos ||
            !ValidData(description) || !ValidData(libraryPath) || libraryPath.empty() ||
            !ValidData(threadingModel))
            return E_INVALIDARG;
        TTransaction t;
        rtl::TIniFile& ini = t.Ini();
        // All of these writes become visible together at Commit.
        ini.WriteString(classKey, kDefaultValueName, description);
        ini.WriteString(serverKey, kDefaultValueName, libraryPath);
        // An empty model removes any ThreadingModel left from an earlier registration.
        if (threadingModel.empty())
            ini.DeleteKey(serverKey, "ThreadingModel");
        else
            ini.WriteString(serverKey, "ThreadingModel", threadingModel);
        ini.WriteString(progId, kDefaultValueName, description);
        ini.WriteString(progId + "\\Clsid", kDefaultValueName, clsidText);
        ini.WriteString(classKey + "\\ProgID", kDefaultValueName, progId);
        t.Commit();
        return S_OK;
    });
}

HRESULT UnregisterClass(REFCLSID clsid, const std::string& progId) {
    return Change(SELFREG_E_CLASS, [&]() -> HRESULT {
        const std::string classKey = "CLSID\\" + GUIDToString(clsid);
        TTransaction t;
        rtl::TIniFile& ini = t.Ini();
        std::string program = progId;
        if (program.empty())
            program = ini.ReadString(classKey + "\\ProgID", kDefaultValueName, "");
        // Children come before their parents, so by the time a parent is checked its own children
        // have already been erased. If a class still has other subkeys, its section stays.
        std::vector<std::string> keys{classKey + "\\ProgID"};
        if (ValidKey(program)) {
            keys.push_back(program + "\\Clsid");
            keys.push_back(program);
        }
        keys.push_back(classKey + "\\InprocServer32");
        keys.push_back(classKey);
        bool changed = false;
        for (const auto& key : keys) {
            // As with a registry key, one that still has subkeys stays.
            if (!ini.SectionExists(key) || HasSubKeys(ini, key))
                continue;
            ini.EraseSection(key);
            changed = true;
        }
        // Nothing is written when nothing was erased, and S_OK is returned even for a class that
        // was never registered.
        if (changed)
            t.Commit();
        return S_OK;
    });
}

} // namespace com
