/*
 * Starts a child process inside a job object, reads its output through overlapped named pipes and
 * ends it together with its descendants; also looks up processes, loaded modules and programs on
 * PATH. The ChildProcess constructor builds the job, the pipes and a suspended child, and lets the
 * child run once it belongs to the job. After that read_some drains the pipes, try_wait records
 * the exit status, and stop or the destructor ends what the job still holds. They share one
 * heap-allocated State without a lock, so calls on one object must not overlap.
 */
#include "clipwell/platform/processes.h"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <limits>
#include <vector>

#include "clipwell/platform/environment.h"
#include "clipwell/platform/path_text.h"
#include "clipwell/platform/windows_support.h"

namespace clipwell::platform {

namespace {

using windows::to_wide;
using windows::UniqueHandle;

using Clock = std::chrono::steady_clock;

// Reads the thread's last error when it is called, so it belongs right behind the failing call.
// Where cleanup calls come first, the code has to be saved before them, as the
// AssignProcessToJobObject branch does.
[[noreturn]] void throw_last(const std::string& operation,
                             const std::optional<std::filesystem::path>& path = std::nullopt) {
    windows::throw_error(::GetLastError(), operation, path);
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// An unset variable and an empty one look the same to callers.
std::wstring environment(const char* name) {
    return windows::to_wide(environment_variable(name).value_or(""));
}

// Quotes are removed and empty parts dropped: C:\a;;"D:\b c" gives C:\a and D:\b c, and an empty
// list gives no parts.
std::vector<std::wstring> split(const std::wstring& list) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(L';', start);
        if (end == std::wstring::npos) end = list.size();
        std::wstring part = list.substr(start, end - start);
        part.erase(std::remove(part.begin(), part.end(), L'"'), part.end());
        if (!part.empty()) parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// Batch files run through cmd.exe, which splits and expands a command line by rules of its own: an argument
// quoted for CommandLineToArgvW could still run commands there. Only real executables are started.
bool runs_through_shell(const std::filesystem::path& program) {
    const std::wstring extension = lower(program.extension().native());
    return extension == L".bat" || extension == L".cmd";
}

// The endings PATHEXT adds to a bare name, lower-case, without the batch-file ones.
std::vector<std::wstring> executable_endings() {
    std::wstring list = environment("PATHEXT");
    // The loop below filters the batch endings out of this default too, which leaves .com and
    // .exe.
    if (list.empty()) list = L".COM;.EXE;.BAT;.CMD";
    std::vector<std::wstring> endings;
    for (std::wstring& ending : split(list)) {
        ending = lower(ending);
        if (ending != L".bat" && ending != L".cmd") endings.push_back(ending);
    }
    return endings;
}

bool is_file(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // The failure value has every bit set, so it is compared before the directory bit is tested. A
    // folder named tool.exe does not count as a program.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// `base` itself when it already ends in one of the endings, else `base` with each ending added.
std::optional<std::filesystem::path> with_ending(const std::filesystem::path& base,
                                                 const std::vector<std::wstring>& endings) {
    const std::wstring extension = lower(base.extension().native());
    // A name with a known ending is taken or refused as it stands: a missing tool.exe does not
    // lead to a try for tool.exe.exe.
    if (std::find(endings.begin(), endings.end(), extension) != endings.end()) {
        return is_file(base) ? std::optional(base) : std::nullopt;
    }
    for (const std::wstring& ending : endings) {
        std::filesystem::path candidate = base;
        // Appends instead of replacing, because a dot need not start an ending: python3.11 becomes
        // python3.11.exe, not python3.exe.
        candidate += ending;
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

// One end of a pipe from the child: the read side is an overlapped named pipe (anonymous pipes cannot wait
// with a time-out), the write side an inheritable handle given to the child.
struct PipeReader {
    UniqueHandle pipe;
    UniqueHandle event;
    // The system may write to overlapped and buffer while pending is true, so the object must
    // neither move nor go away until collect or cancel has seen the read finish.
    OVERLAPPED overlapped{};
    char buffer[65536];
    bool pending = false;
    // Stays false for a reader that was never created, which turns start_read and collect into
    // no-ops when stdout is not captured.
    bool open = false;

    // Returns the write end. The caller must close it once the child has its own copy, or the pipe
    // never reports its end.
    UniqueHandle create(const wchar_t* role) {
        static std::atomic<unsigned> counter{0};
        // The process id and the atomic counter keep the pipes of children started at the same
        // time apart; FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the name is already
        // taken.
        const std::wstring name = L"\\\\.\\pipe\\clipwell-" + std::to_wstring(::GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(counter++) + L"-" + role;
        const HANDLE server = ::CreateNamedPipeW(
            name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, sizeof buffer,
            0, nullptr);
        if (server == INVALID_HANDLE_VALUE) throw_last("CreateNamedPipe");
        pipe.reset(server);
        event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event) throw_last("CreateEvent");
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        // Opening the client end here connects the pipe at once, so the first read needs no
        // ConnectNamedPipe before it.
        const HANDLE client = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (client == INVALID_HANDLE_VALUE) throw_last("open pipe");
        open = true;
        return UniqueHandle(client);
    }

    // Starts a read unless one is under way; false when the writers are all gone.
    void start_read() {
        if (!open || pending) return;
        ::ResetEvent(event.get());
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.get();
        // A read that finishes at once is marked pending as well: its event is set, and collect
        // fetches its byte count just as it does for a delayed one.
        if (::ReadFile(pipe.get(), buffer, sizeof buffer, nullptr, &overlapped) ||
            ::GetLastError() == ERROR_IO_PENDING) {
            pending = true;
        } else {
            open = false;
        }
    }

    // Appends what a finished read brought; true when something arrived or the stream closed.
    bool collect(std::string& into) {
        if (!pending) return false;
        DWORD got = 0;
        if (::GetOverlappedResult(pipe.get(), &overlapped, &got, FALSE)) {
            pending = false;
            into.append(buffer, got);
            return true;
        }
        if (::GetLastError() == ERROR_IO_INCOMPLETE) return false;
        pending = false;
        open = false;  // ERROR_BROKEN_PIPE: every writer has closed its end
        return true;
    }

    // CancelIoEx only requests the cancellation. Waiting for the result ensures that the system
    // has finished with buffer and overlapped; without it, State could be freed under a running
    // read. Bytes such a read brought are dropped.
    void cancel() noexcept {
        if (!pending) return;
        ::CancelIoEx(pipe.get(), &overlapped);
        DWORD got = 0;
        ::GetOverlappedResult(pipe.get(), &overlapped, &got, TRUE);
        pending = false;
    }
};

// Opened for reading and writing because the one handle serves as the child's standard input and,
// without capture, as its standard output too.
UniqueHandle open_null_device() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE null =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null == INVALID_HANDLE_VALUE) throw_last("open NUL");
    return UniqueHandle(null);
}

// The list lives in raw memory from operator new, so it is first torn down by the system call and
// then freed. It must have been initialized before a unique_ptr with this deleter takes it.
struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept {
        ::DeleteProcThreadAttributeList(list);
        ::operator delete(list);
    }
};

}  // namespace

struct ChildProcess::State {
    UniqueHandle job;
    UniqueHandle process;
    PipeReader out;
    PipeReader err;
    std::optional<ExitStatus> status;

    // Runs before the members are destroyed, so the pipes and events are still open while cancel
    // waits.
    ~State() {
        out.cancel();
        err.cancel();
    }

    // Counts the child and its descendants, so it can stay true after the child has exited. A
    // failed query reads as nobody left.
    bool job_alive() const {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!::QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting,
                                         sizeof accounting, nullptr)) {
            return false;
        }
        return accounting.ActiveProcesses > 0;
    }
};

long long current_process_id() noexcept {
    return static_cast<long long>(::GetCurrentProcessId());
}

namespace {

// The file of a loaded module (null: the program). A path longer than the buffer comes back cut off; the
// buffer grows until it holds the whole one.
std::optional<std::filesystem::path> module_file(HMODULE module) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        // A cut-off path returns the full buffer size, so only a smaller length proves that the
        // path is complete.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        // The sizes run 260, 520, 1040 and so on up to 33280, the first one not below 32768; a
        // path that fills even that is reported as absent.
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::optional<std::filesystem::path> current_executable() {
    return module_file(nullptr);
}

std::optional<std::filesystem::path> module_containing(const void* address) {
    HMODULE module = nullptr;
    // The flags make the call take an address inside the module instead of a name, and leave its
    // reference count alone, so there is nothing to release afterwards.
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module)) {
        return std::nullopt;
    }
    return module_file(module);
}

bool process_running(long long pid) noexcept {
    // Without the upper bound the cast would wrap: 4294967300 would ask about process 4.
    if (pid <= 0 || pid > static_cast<long long>(std::numeric_limits<DWORD>::max())) return false;
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Being denied access still proves that the process exists.
    if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
    const UniqueHandle owner(process);
    DWORD code = 0;
    // A process object outlives its process while someone holds a handle to it, so a successful
    // open is not enough.
    return ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
}

std::optional<std::filesystem::path> find_executable(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const std::vector<std::wstring> endings = executable_endings();
    const std::filesystem::path path = path_from_utf8(name);
    // A name with a separator or a drive colon is resolved as a path and never searched for on
    // PATH.
    if (name.find_first_of("/\\:") != std::string::npos) return with_ending(path, endings);
    for (const std::wstring& directory : split(environment("PATH"))) {
        if (auto found = with_ending(std::filesystem::path(directory) / path, endings)) return found;
    }
    return std::nullopt;
}

// The destructor does not run when a constructor throws, so the catch block has to release state_
// itself. On success the local write ends close on leaving the try block; from then on the pipes
// end when the child side has closed its copies.
ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           bool capture_stdout)
    : state_(new State) {
    try {
        if (runs_through_shell(program)) {
            throw OsError(std::make_error_code(std::errc::executable_format_error), "cannot start program",
                          program);
        }
        State& state = *state_;
        state.job.reset(::CreateJobObjectW(nullptr, nullptr));
        if (!state.job) throw_last("CreateJobObject");
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(state.job.get(), JobObjectExtendedLimitInformation, &limits,
                                       sizeof limits)) {
            throw_last("SetInformationJobObject");
        }

        const UniqueHandle null = open_null_device();
        const UniqueHandle err_write = state.err.create(L"err");
        UniqueHandle out_write;
        if (capture_stdout) out_write = state.out.create(L"out");
        const HANDLE child_out = capture_stdout ? out_write.get() : null.get();
        // The attribute list refers to this array instead of copying it, so the vector must stay
        // unchanged until the process is created. Without capture, child_out is the null device,
        // which is already listed and is not added twice.
        std::vector<HANDLE> inherited{null.get(), err_write.get()};
        if (capture_stdout) inherited.push_back(child_out);

        // Only these handles reach the child, whatever other threads make inheritable meanwhile: a stray copy
        // of another child's pipe would keep that pipe from ever reporting its end.
        SIZE_T list_size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
        // The call above is expected to fail; it is there to fill list_size.
        std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListDeleter> attributes;
        {
            auto* list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::operator new(list_size));
            if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
                ::operator delete(list);
                throw_last("InitializeProcThreadAttributeList");
            }
            attributes.reset(list);
        }
        if (!::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                         nullptr)) {
            throw_last("UpdateProcThreadAttribute");
        }

        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = null.get();
        startup.StartupInfo.hStdOutput = child_out;
        startup.StartupInfo.hStdError = err_write.get();
        startup.lpAttributeList = attributes.get();

        // CreateProcessW may write into the command line, so it needs a mutable buffer.
        std::wstring command_line = to_wide(windows_command_line(arguments));
        PROCESS_INFORMATION started{};
        // Suspended until it is in the job, so that nothing it starts can escape the job.
        if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                              CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                                  EXTENDED_STARTUPINFO_PRESENT,
                              nullptr, nullptr, &startup.StartupInfo, &started)) {
            throw_last("cannot start program", program);
        }
        state.process.reset(started.hProcess);
        const UniqueHandle thread(started.hThread);
        // A child that failed to join is not ended by closing the job and would stay suspended for
        // good, so it is killed directly. The error is saved first because the cleanup calls can
        // replace it.
        if (!::AssignProcessToJobObject(state.job.get(), started.hProcess)) {
            const DWORD error = ::GetLastError();
            ::TerminateProcess(started.hProcess, 1);
            ::WaitForSingleObject(started.hProcess, INFINITE);
            windows::throw_error(error, "AssignProcessToJobObject", program);
        }
        if (::ResumeThread(started.hThread) == static_cast<DWORD>(-1)) throw_last("ResumeThread", program);
    } catch (...) {
        // Reaches a child that joined the job but could not be resumed.
        if (state_->job) ::TerminateJobObject(state_->job.get(), 1);
        delete state_;
        throw;
    }
}

ChildProcess::~ChildProcess() {
    // A recorded exit status is not enough to skip stop, since descendants may still be running in
    // the job.
    if (!state_->status || state_->job_alive()) stop(std::chrono::milliseconds(0));
    // Closing the job kills whatever might still be in it.
    delete state_;
}

// True means that a stream is still open, not that data came: a time-out also returns true. False
// can come with the last bytes already appended, so the caller must use the output before acting
// on the result.
bool ChildProcess::read_some(ChildOutput& output, std::chrono::milliseconds timeout) {
    State& state = *state_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        bool arrived = false;
        // The second round starts a new read after the first was collected and takes what is
        // already waiting, up to 2 x 65536 bytes per stream in one call. Both rounds run before
        // the deadline is checked, so a zero timeout still polls once.
        for (int round = 0; round < 2; ++round) {
            state.out.start_read();
            state.err.start_read();
            arrived |= state.out.collect(output.out);
            arrived |= state.err.collect(output.err);
        }
        if (!state.out.open && !state.err.open) return false;
        if (arrived) return true;
        // Nothing arrived, so each stream that is still open has a read pending, and at least one
        // event is there to wait on.
        HANDLE events[2];
        DWORD count = 0;
        if (state.out.pending) events[count++] = state.out.event.get();
        if (state.err.pending) events[count++] = state.err.event.get();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return true;
        if (::WaitForMultipleObjects(count, events, FALSE, static_cast<DWORD>(left.count())) ==
            WAIT_TIMEOUT) {
            return true;
        }
    }
}

std::optional<ExitStatus> ChildProcess::try_wait() {
    if (state_->status) return state_->status;
    if (::WaitForSingleObject(state_->process.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(state_->process.get(), &code);
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819. An ending forced by
    // stop shows as code 1, not as a signal.
    state_->status = ExitStatus{.code = static_cast<int>(code), .by_signal = false};
    return state_->status;
}

bool ChildProcess::group_alive() {
    return state_->job_alive();
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    State& state = *state_;
    // A console program has no polite request to end that reaches it without a console of its own; the job
    // ends everything at once.
    ::TerminateJobObject(state.job.get(), 1);
    // Termination is not complete when the call above returns, so this waits for the job to empty.
    // The grace period can only lengthen the wait: 500 ms becomes 5000, while 8000 stays.
    const auto deadline = Clock::now() + std::max(grace, std::chrono::milliseconds(5000));
    while (state.job_alive() && Clock::now() < deadline) ::Sleep(5);
    // The loop also ends on a failed job query or at the deadline, so the child is checked through
    // its own handle and, if needed, killed and waited for without limit.
    if (::WaitForSingleObject(state.process.get(), 0) != WAIT_OBJECT_0) {
        ::TerminateProcess(state.process.get(), 1);
        ::WaitForSingleObject(state.process.get(), INFINITE);
    }
    // Stores the exit status, so that the destructor does not stop an empty job again.
    try_wait();
}

}  // namespace clipwell::platform
