// A console probe for the tests under wine: runs a program in this console, its standard output
// through a pipe, sends the console control events asked for once that output holds a given
// text, and tells the console's output code page before and after. Run it on a terminal, so
// that wine gives it a console:
//   console_probe <event> <text> <program> [arguments...]
// event: c (Ctrl-C) or b (Ctrl-Break), sent to every process of the console until the program
// ends. The probe prints "before <cp>", "changed <cp>" (the code page the program had set when
// the text came), "sent <count>", "exit <status>" and "after <cp>", a line each, then "output"
// and the program's standard output.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

#include <shellapi.h> // after windows.h, whose types it uses

namespace {

// The probe outlives the events it sends to the whole console.
BOOL WINAPI KeepRunning(DWORD) {
    return TRUE;
}

std::wstring ChildCommandLine(int count, wchar_t** arguments) {
    std::wstring line;
    for (int i = 3; i < count; ++i) {
        line += (i > 3 ? L" \"" : L"\"") + std::wstring(arguments[i]) + L"\"";
    }
    return line;
}

std::string gOutput; // what the program wrote on its standard output

// Takes what the pipe holds now, without waiting.
void TakeOutput(HANDLE output) {
    char buffer[4096];
    DWORD waiting = 0;
    DWORD got = 0;
    while (PeekNamedPipe(output, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0 &&
           ReadFile(output, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        gOutput.append(buffer, got);
    }
}

// Until the output holds the text or the program ends, at most 20 s.
bool WaitForText(HANDLE output, HANDLE process, const char* text) {
    for (int i = 0; i < 2000; ++i) {
        TakeOutput(output);
        if (gOutput.find(text) != std::string::npos) {
            return true;
        }
        if (WaitForSingleObject(process, 10) == WAIT_OBJECT_0) {
            return false;
        }
    }
    return false;
}

// Sends the event every half second until the program ends, at most 20 times (wine may drop
// one); returns how many it sent.
int StopProgram(DWORD event, HANDLE output, HANDLE process) {
    int sent = 0;
    while (sent < 20 && WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
        GenerateConsoleCtrlEvent(event, 0);
        ++sent;
        for (int i = 0; i < 50 && WaitForSingleObject(process, 10) != WAIT_OBJECT_0; ++i) {
            TakeOutput(output);
        }
    }
    return sent;
}

} // namespace

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 4) {
        std::fputs("usage: console_probe <event> <text> <program> [arguments...]\n", stderr);
        return 2;
    }
    std::printf("before %u\n", GetConsoleOutputCP());
    std::fflush(stdout);
    SetConsoleCtrlHandler(KeepRunning, TRUE);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return 2;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = ChildCommandLine(count, arguments);
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child)) {
        std::printf("cannot start the program (%lu)\n", GetLastError());
        return 2;
    }
    CloseHandle(writeEnd);
    char text[256];
    WideCharToMultiByte(CP_UTF8, 0, arguments[2], -1, text, sizeof text, nullptr, nullptr);
    if (WaitForText(readEnd, child.hProcess, text)) {
        std::printf("changed %u\n", GetConsoleOutputCP());
        const DWORD event = arguments[1][0] == L'b' ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
        std::printf("sent %d\n", StopProgram(event, readEnd, child.hProcess));
        std::fflush(stdout);
    } else {
        std::puts("the text never came");
    }
    DWORD status = 0;
    if (WaitForSingleObject(child.hProcess, 0) != WAIT_OBJECT_0) {
        std::puts("the program did not end");
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, 5000);
    }
    TakeOutput(readEnd);
    GetExitCodeProcess(child.hProcess, &status);
    std::printf("exit %lu\nafter %u\noutput\n%s", status, GetConsoleOutputCP(), gOutput.c_str());
    return 0;
}
