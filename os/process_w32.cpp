#include "os/Process.h"

#include <windows.h>

#include <cstring>
#include <map>

namespace ostra::os {

namespace {

// The command line that gives the program exactly these words as its arguments (the quoting rules the
// C runtime's argument parser follows).
std::string CommandLine(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& w : words) {
        if (!line.empty())
            line += ' ';
        // An empty word has to be quoted too, or it would vanish from the argument list.
        if (!w.empty() && w.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += w;
            continue;
        }
        line += '"';
        size_t slashes = 0;
        for (char c : w) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            // Backslashes are special only in front of a quote. There n of them become 2n + 1, so
            // a\"b is written as a\\\"b; before any other character they stay as they were.
            line.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
            slashes = 0;
            line += c;
        }
        line.append(2 * slashes, '\\');
        line += '"';
    }
    return line;
}

// The environment block: ours with the extra names set (Windows names are not case-sensitive).
std::string EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& extraEnv)
{
    auto upper = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return s;
    };
    std::map<std::string, std::string> entries;
    if (LPCH strings = GetEnvironmentStringsA()) {
        for (const char* e = strings; *e; e += strlen(e) + 1) {
            const std::string entry = e;
            // The search skips the first character because Windows keeps entries whose name itself
            // begins with '=', such as "=C:=C:\work".
            const size_t eq = entry.find('=', 1);
            entries[upper(entry.substr(0, eq))] = entry;
        }
        FreeEnvironmentStringsA(strings);
    }
    for (const auto& [k, v] : extraEnv)
        entries[upper(k)] = k + "=" + v;
    // Each entry ends with a zero byte and one more ends the block. The map hands the entries out
    // sorted by upper-case name, the order Windows expects.
    std::string block;
    for (const auto& [key, entry] : entries)
        block += entry + '\0';
    block += '\0';
    return block;
}

// Both null and INVALID_HANDLE_VALUE count as no handle, since Win32 calls report failure with
// either.
struct Handle {
    HANDLE h = nullptr;
    ~Handle()
    {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

ProcessRun NotStarted(const std::string& why)
{
    ProcessRun r;
    r.why = why;
    return r;
}

}  // namespace

ProcessRun RunProcess(const std::vector<std::string>& words,
                      const std::vector<std::pair<std::string, std::string>>& extraEnv, const std::string& input,
                      uint32_t limitMs)
{
    if (words.empty())
        return NotStarted("no command");
    // Its standard input from a file that goes away when closed: a program that never reads it
    // cannot block us.
    char folder[MAX_PATH + 1] = {}, path[MAX_PATH + 1] = {};
    // Given 0 as its number, GetTempFileNameA picks an unused name and creates the file, which
    // CREATE_ALWAYS below then opens anew.
    if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "ost", 0, path))
        return NotStarted("its standard input could not be written");
    // The TRUE makes the handle inheritable; without it the child could not use it as standard
    // input.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle in;
    in.h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    DWORD written = 0;
    // The inherited handle shares the file pointer, so it is set back to the start after writing.
    if (in.h == INVALID_HANDLE_VALUE ||
        !WriteFile(in.h, input.data(), static_cast<DWORD>(input.size()), &written, nullptr) ||
        written != input.size() || SetFilePointer(in.h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return NotStarted("its standard input could not be written");

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.h;
    si.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::string line = CommandLine(words);
    std::string env = EnvironmentBlock(extraEnv);
    // A job holds whatever it starts, so that a time-out ends all of it.
    Handle job;
    job.h = CreateJobObjectA(nullptr, nullptr);
    PROCESS_INFORMATION pi{};
    // Suspended, so that the program cannot start others before it is in the job. The command line
    // is passed as a writable buffer, as the call asks.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                        env.data(), nullptr, &si, &pi))
        return NotStarted("error " + std::to_string(GetLastError()));
    Handle process, thread;
    process.h = pi.hProcess;
    thread.h = pi.hThread;
    // Without a job the run still goes ahead, and a time-out then ends only the process itself.
    if (job.h)
        AssignProcessToJobObject(job.h, pi.hProcess);
    ResumeThread(pi.hThread);

    ProcessRun r;
    if (WaitForSingleObject(pi.hProcess, limitMs) != WAIT_OBJECT_0) {
        if (!job.h || !TerminateJobObject(job.h, 1))
            TerminateProcess(pi.hProcess, 1);
        // Termination is only requested above; this waits until the process is really gone.
        WaitForSingleObject(pi.hProcess, INFINITE);
        r.end = ProcessRun::End::TimedOut;
        return r;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    // Signalled is not used here: a crash on Windows also arrives as an exit code.
    r.end = ProcessRun::End::Exited;
    r.code = static_cast<int>(code);
    return r;
}

std::string HostName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    // On success size holds the length without the terminator.
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

}  // namespace ostra::os
