// The one file of the tests that starts processes: posix_spawn here, CreateProcessW on
// Windows. Standard output and error go to temporary files, read once the child is gone,
// so a child that writes much never blocks on a full pipe.

#include "support/Process.h"

#include <fstream>
#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <map>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#endif

namespace testsupport {

namespace {

// The process id keeps test programs that run at once apart, and the counter keeps the files of
// one process apart. The first run in process 4321 gets lesson_test_4321_1.out and
// lesson_test_4321_2.err.
std::filesystem::path captureFile(const char* which) {
    static int made = 0;
    return std::filesystem::temp_directory_path() /
           ("lesson_test_" + std::to_string(processId()) + "_" + std::to_string(++made) + "." + which);
}

// Binary mode keeps the bytes as the child wrote them; on Windows, asText converts the line ends
// afterwards. A file that cannot be opened reads as an empty string.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

#if defined(_WIN32)

namespace {

// Converts UTF-8 in two calls: the first, without a buffer, returns the length and the second
// fills the string. Empty input returns early because MultiByteToWideChar reports a zero length as
// an error.
std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

// One argument as the C runtime's parser reads it back.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    // An empty argument must be quoted too, or it would vanish between two blanks and shift the
    // arguments after it.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are held back until the next character is known, as they are special only
        // before a quote. One backslash before a quote becomes three and the quote; before a
        // letter it stays one.
        line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        line += c;
    }
    line.append(slashes * 2, L'\\');
    line += L'"';
}

// Windows ignores case in variable names. With this order "Path" and "PATH" are one key, so an
// override replaces the inherited variable, and the map yields names in the sorted order an
// environment block is meant to have.
struct Caseless {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) ==
               CSTR_LESS_THAN;
    }
};

// Starts from this process's variables, lays options.env over them, and writes name=value strings
// that each end in a null, with one more null to close the block.
std::wstring environmentBlock(const RunOptions& options) {
    std::map<std::wstring, std::wstring, Caseless> vars;
    if (wchar_t* all = GetEnvironmentStringsW()) {
        // The strings lie back to back and an empty one ends them, so each step passes the text
        // and its terminator.
        for (const wchar_t* p = all; *p; p += wcslen(p) + 1) {
            const std::wstring entry(p);
            // Entries such as "=C:=C:\\" keep their leading '='.
            const auto eq = entry.find(L'=', 1);
            // For "=C:=C:\" the search from index 1 finds the '=' at 3, which gives the name "=C:"
            // and the value "C:\".
            if (eq != std::wstring::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        FreeEnvironmentStringsW(all);
    }
    for (const auto& [name, value] : options.env) {
        if (value)
            vars[wide(name)] = wide(*value);
        else
            vars.erase(wide(name));
    }
    std::wstring block;
    // The null is appended as a character. As a string literal it would count as empty, and the
    // entries would run together.
    for (const auto& [name, value] : vars) block += name + L'=' + value + L'\0';
    block += L'\0';
    return block;
}

// The C runtime ends text lines in CRLF there; the tests read lines.
std::string asText(std::string s) {
    std::string out;
    out.reserve(s.size());
    // A carriage return is dropped only when a line feed follows: "a\r\nb\r" becomes "a\nb\r".
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

// The handle is marked inheritable; without that the child could not use it as its standard output
// or error.
HANDLE openCapture(const std::filesystem::path& file) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Ran run(const std::filesystem::path& program, const std::vector<std::string>& args,
        const RunOptions& options) {
    Ran r;
    const auto outFile = captureFile("out"), errFile = captureFile("err");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Reading from NUL ends at once, so a child that reads its input does not wait for a console.
    const HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr);
    const HANDLE out = openCapture(outFile), err = openCapture(errFile);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    const std::wstring app = std::filesystem::path(program).make_preferred().wstring();
    std::wstring line;
    // The program's own path comes first on the line, because the child's runtime takes the first
    // item as argv[0].
    appendQuoted(line, app);
    for (const auto& a : args) appendQuoted(line, wide(a));
    std::wstring env = environmentBlock(options);
    const std::wstring cwd = options.workingDir.empty() ? std::wstring() : options.workingDir.wstring();
    PROCESS_INFORMATION pi{};
    // If a capture file could not be opened, the && stops before any process is made.
    // CreateProcessW may write into the command line, so it gets the string's own buffer, and the
    // wide environment block needs CREATE_UNICODE_ENVIRONMENT.
    const bool started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                         CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                                        cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    // The child holds its own inherited copies by now, so this process no longer needs its
    // handles.
    for (const HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (started) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout).count();
        // TerminateProcess only asks for the end. The second wait makes sure the child is gone
        // before its files are read and removed. The exit code is not fetched on this path, so
        // status stays -1.
        if (WaitForSingleObject(pi.hProcess, DWORD(ms)) == WAIT_TIMEOUT) {
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, INFINITE);
            r.timedOut = true;
        } else if (DWORD code = 0; GetExitCodeProcess(pi.hProcess, &code)) {
            r.status = int(code);
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    } else {
        r.err = "cannot start " + program.string() + " (error " + std::to_string(GetLastError()) + ")";
    }
    r.out = asText(slurp(outFile));
    // When nothing was started, err already holds the reason, and reading the capture file would
    // overwrite it.
    if (started) r.err = asText(slurp(errFile));
    // With an error_code, a file that cannot be removed does not throw and lose the result.
    std::error_code ec;
    std::filesystem::remove(outFile, ec);
    std::filesystem::remove(errFile, ec);
    return r;
}

long processId() { return long(GetCurrentProcessId()); }

#else

Ran run(const std::filesystem::path& program, const std::vector<std::string>& args,
        const RunOptions& options) {
    Ran r;
    const auto outFile = captureFile("out"), errFile = captureFile("err");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // Matching on the name with its '=' keeps PATH from also hitting PATHEXT. Variables to be
        // set and to be removed are both left out here; the next loop adds back only those with a
        // value.
        for (const auto& [name, value] : options.env) replaced |= entry.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : options.env)
        if (value) env.push_back(name + "=" + *value);
    // These arrays point into env, name and argStore, so none of the three may change until
    // posix_spawn has returned. A null pointer ends each array.
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string name = program.string();
    std::vector<std::string> argStore(args);
    argv.push_back(name.data());
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child carries out these actions in the order added, before the program starts:
    // descriptors 0, 1 and 2 are opened first, then the folder is changed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!options.workingDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
    pid_t child = -1;
    // posix_spawn returns the error number itself, which is why strerror gets this value below and
    // not errno.
    const int failed = posix_spawn(&child, name.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed == 0) {
        const auto deadline = std::chrono::steady_clock::now() + options.timeout;
        int status = 0;
        for (;;) {
            // WNOHANG makes waitpid return 0 while the child still runs, so the loop can watch the
            // deadline, looking every 5 ms. A wait interrupted by a signal is tried again.
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            if (done == child || (done < 0 && errno != EINTR)) break;
            // After the kill, a blocking waitpid collects the child, so no zombie is left and its
            // output is complete when read.
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                r.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A child ended by a signal keeps status -1; one that calls exit(3) gives 3.
        if (!r.timedOut && WIFEXITED(status)) r.status = WEXITSTATUS(status);
        r.out = slurp(outFile);
        r.err = slurp(errFile);
    } else {
        r.err = "cannot start " + name + " (" + std::strerror(failed) + ")";
    }
    std::error_code ec;
    std::filesystem::remove(outFile, ec);
    std::filesystem::remove(errFile, ec);
    return r;
}

long processId() { return long(::getpid()); }

#endif

}  // namespace testsupport
