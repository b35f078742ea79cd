/* A program run on this process's console as a person at it would: it is started on the console,
 * steps wait for a text on the screen and then type a line into the console's input or press
 * Ctrl-C, and when it has ended the screen's rows are written to a file (an escape character as
 * <ESC>, trailing blanks cut). Exits with the program's exit code, 125 on a failure of its own.
 * With --stdout-pipe the program's stdout is a pipe that nobody reads, so that its writes wait;
 * the step --wait-written waits for the program's first write there.
 *   console_run.exe SCREEN_FILE [--stdout-pipe] [--wait TEXT | --wait-written | --type TEXT | --ctrl-c]...
 *       -- PROGRAM [ARGS...]
 * Needs a console: under Wine, run it on a terminal (script(1) makes one). */
#include <windows.h>

#include <stdio.h>
#include <string.h>

static HANDLE screen;
static HANDLE input;

static int fail(const char* what)
{
    fprintf(stderr, "console_run: %s (error %lu)\n", what, GetLastError());
    return 125;
}

/* The screen's rows up to the cursor's, joined by newlines, into text (size bytes). */
static int readScreen(char* text, size_t size)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info))
        return 0;
    size_t used = 0;
    char row[1024];
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD n = 0;
        COORD at = {0, y};
        DWORD width = info.dwSize.X < (SHORT)sizeof row ? (DWORD)info.dwSize.X : sizeof row;
        if (!ReadConsoleOutputCharacterA(screen, row, width, at, &n))
            return 0;
        while (n > 0 && row[n - 1] == ' ')
            --n;
        for (DWORD i = 0; i < n && used + 6 < size; ++i) {
            if (row[i] == 27) {
                memcpy(text + used, "<ESC>", 5);
                used += 5;
            } else {
                text[used++] = row[i];
            }
        }
        if (used + 1 < size)
            text[used++] = '\n';
    }
    text[used] = '\0';
    return 1;
}

static char shown[1 << 16];

static int waitFor(const char* text, HANDLE child)
{
    for (int i = 0; i < 400; ++i) { /* 20 s */
        if (readScreen(shown, sizeof shown) && strstr(shown, text))
            return 1;
        if (WaitForSingleObject(child, 50) == WAIT_OBJECT_0)
            return readScreen(shown, sizeof shown) && strstr(shown, text);
    }
    return 0;
}

/* Until the program has written into the pipe. */
static int waitWritten(HANDLE pipe, HANDLE child)
{
    for (int i = 0; i < 400; ++i) { /* 20 s */
        DWORD held = 0;
        if (PeekNamedPipe(pipe, NULL, 0, NULL, &held, NULL) && held > 0)
            return 1;
        if (WaitForSingleObject(child, 50) == WAIT_OBJECT_0)
            return 0;
    }
    return 0;
}

/* Each character as a key pressed and let go, then Enter. */
static int type(const char* text)
{
    INPUT_RECORD keys[2 * 256 + 2];
    size_t n = 0;
    size_t length = strlen(text);
    if (length > 256)
        return 0;
    for (size_t i = 0; i <= length; ++i) {
        const char c = i < length ? text[i] : '\r';
        for (int down = 1; down >= 0; --down) {
            INPUT_RECORD* key = &keys[n++];
            memset(key, 0, sizeof *key);
            key->EventType = KEY_EVENT;
            key->Event.KeyEvent.bKeyDown = down;
            key->Event.KeyEvent.wRepeatCount = 1;
            key->Event.KeyEvent.wVirtualKeyCode = c == '\r' ? VK_RETURN : (WORD)(VkKeyScanA(c) & 0xff);
            key->Event.KeyEvent.uChar.AsciiChar = c;
        }
    }
    DWORD written = 0;
    return WriteConsoleInputA(input, keys, (DWORD)n, &written) && written == n;
}

/* The Ctrl-C reaches every process on the console; this one lets it pass. */
static BOOL WINAPI ignore(DWORD event)
{
    return event == CTRL_C_EVENT;
}

/* The command line from argv[first] on, each argument quoted. */
static void commandLine(char* line, size_t size, int argc, char** argv, int first)
{
    line[0] = '\0';
    for (int i = first; i < argc; ++i) {
        strncat(line, i > first ? " \"" : "\"", size - strlen(line) - 1);
        strncat(line, argv[i], size - strlen(line) - 1);
        strncat(line, "\"", size - strlen(line) - 1);
    }
}

int main(int argc, char** argv)
{
    int program = 2;
    while (program < argc && strcmp(argv[program], "--") != 0)
        ++program;
    if (argc < 3 || program + 1 >= argc) {
        fprintf(stderr, "usage: console_run SCREEN_FILE [--stdout-pipe] [--wait TEXT | --wait-written | --type TEXT | --ctrl-c]... -- "
                        "PROGRAM [ARGS...]\n");
        return 125;
    }
    int steps = 2;
    const int stdoutPipe = strcmp(argv[steps], "--stdout-pipe") == 0;
    steps += stdoutPipe;
    screen = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (screen == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE)
        return fail("no console");
    if (!SetConsoleCtrlHandler(ignore, TRUE))
        return fail("SetConsoleCtrlHandler");

    static char line[32768];
    commandLine(line, sizeof line, argc, argv, program + 1);
    STARTUPINFOA start;
    memset(&start, 0, sizeof start);
    start.cb = sizeof start;
    HANDLE unread = NULL;
    if (stdoutPipe) {
        /* The smallest buffer: the first line fills it. The read end is kept, never read. */
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
        HANDLE written = NULL;
        if (!CreatePipe(&unread, &written, &inherited, 1) || !SetHandleInformation(unread, HANDLE_FLAG_INHERIT, 0)
            || !SetHandleInformation(input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)
            || !SetHandleInformation(screen, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
            return fail("cannot make the stdout pipe");
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = input;
        start.hStdOutput = written;
        start.hStdError = screen;
    }
    PROCESS_INFORMATION child;
    if (!CreateProcessA(NULL, line, NULL, NULL, stdoutPipe, 0, NULL, NULL, &start, &child))
        return fail("cannot start the program");
    if (stdoutPipe)
        CloseHandle(start.hStdOutput);

    for (int i = steps; i < program; ++i) {
        if (strcmp(argv[i], "--wait") == 0 && i + 1 < program) {
            if (!waitFor(argv[++i], child.hProcess)) {
                fprintf(stderr, "console_run: \"%s\" never came; the screen:\n%s", argv[i], shown);
                TerminateProcess(child.hProcess, 125);
                return 125;
            }
        } else if (strcmp(argv[i], "--wait-written") == 0 && unread) {
            if (!waitWritten(unread, child.hProcess)) {
                fprintf(stderr, "console_run: the program wrote nothing into its stdout\n");
                TerminateProcess(child.hProcess, 125);
                return 125;
            }
        } else if (strcmp(argv[i], "--type") == 0 && i + 1 < program) {
            if (!type(argv[++i]))
                return fail("cannot type into the console");
        } else if (strcmp(argv[i], "--ctrl-c") == 0) {
            if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
                return fail("GenerateConsoleCtrlEvent");
        } else {
            fprintf(stderr, "console_run: unknown step %s\n", argv[i]);
            return 125;
        }
    }
    if (WaitForSingleObject(child.hProcess, 30000) != WAIT_OBJECT_0) {
        TerminateProcess(child.hProcess, 125);
        return fail("the program did not end in 30 s");
    }
    DWORD code = 125;
    GetExitCodeProcess(child.hProcess, &code);
    if (!readScreen(shown, sizeof shown))
        return fail("cannot read the screen");
    FILE* out = fopen(argv[1], "wb");
    if (!out || fputs(shown, out) < 0 || fclose(out) != 0)
        return fail("cannot write the screen file");
    return (int)code;
}
