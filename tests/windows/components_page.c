/* The installer's components page as a person uses it: the installer started, the pages before
 * it passed with Next; there each component is printed as shown (its name, ticked or not, the
 * description its box shows when the pointer is over it), and after each --toggle NAME (the
 * component clicked as with the space bar) the list again. --install then goes through the
 * install to its end. Exits with the installer's exit code, 125 on a failure of its own.
 *   components_page.exe INSTALLER [--toggle NAME]... [--install]
 * Lines "NAME: on|off: DESCRIPTION", a list after "== STEP". A 32-bit program, as the installer
 * is: it reads the installer's tree view through the installer's memory. */
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>
#include <string.h>

enum { kNext = 1, kDescription = 1043, kTextSize = 512 };

static PROCESS_INFORMATION installer;
static HWND window;
static HWND tree;
static char* remote; /* a page of the installer's memory */

static int fail(const char* what)
{
    fprintf(stderr, "components_page: %s (error %lu)\n", what, GetLastError());
    if (installer.hProcess)
        TerminateProcess(installer.hProcess, 125);
    return 125;
}

static BOOL CALLBACK installerWindow(HWND hwnd, LPARAM found)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == installer.dwProcessId && IsWindowVisible(hwnd)) {
        *(HWND*)found = hwnd;
        return FALSE;
    }
    return TRUE;
}

static BOOL CALLBACK visibleTree(HWND hwnd, LPARAM found)
{
    char name[64];
    if (GetClassNameA(hwnd, name, sizeof name) && strcmp(name, WC_TREEVIEWA) == 0 && IsWindowVisible(hwnd)) {
        *(HWND*)found = hwnd;
        return FALSE;
    }
    return TRUE;
}

static void next(void)
{
    PostMessageA(GetDlgItem(window, kNext), BM_CLICK, 0, 0);
}

/* Next until the components page shows (20 s). */
static int reachComponents(void)
{
    for (int i = 0; i < 200; ++i) {
        if (!window)
            EnumWindows(installerWindow, (LPARAM)&window);
        if (window) {
            tree = NULL;
            EnumChildWindows(window, visibleTree, (LPARAM)&tree);
            if (tree)
                return 1;
            if (i % 5 == 4)
                next();
        }
        if (WaitForSingleObject(installer.hProcess, 100) == WAIT_OBJECT_0)
            return 0;
    }
    return 0;
}

/* A component's name and whether it is ticked: the state image NSIS gives a ticked one is 2. */
static int readItem(HTREEITEM item, char* text, int* ticked)
{
    TVITEMA got;
    memset(&got, 0, sizeof got);
    got.mask = TVIF_TEXT | TVIF_STATE | TVIF_HANDLE;
    got.hItem = item;
    got.stateMask = TVIS_STATEIMAGEMASK;
    got.pszText = remote + sizeof got;
    got.cchTextMax = kTextSize;
    SIZE_T n = 0;
    if (!WriteProcessMemory(installer.hProcess, remote, &got, sizeof got, &n)
        || !SendMessageA(tree, TVM_GETITEMA, 0, (LPARAM)remote)
        || !ReadProcessMemory(installer.hProcess, remote, &got, sizeof got, &n)
        || !ReadProcessMemory(installer.hProcess, remote + sizeof got, text, kTextSize, &n))
        return 0;
    text[kTextSize - 1] = '\0';
    *ticked = ((got.state & TVIS_STATEIMAGEMASK) >> 12) == 2;
    return 1;
}

/* What the description box says with the pointer over the item. */
static void description(HTREEITEM item, char* text)
{
    RECT box;
    SIZE_T n = 0;
    text[0] = '\0';
    *(HTREEITEM*)&box = item;
    if (!WriteProcessMemory(installer.hProcess, remote, &box, sizeof box, &n)
        || !SendMessageA(tree, TVM_GETITEMRECT, TRUE, (LPARAM)remote)
        || !ReadProcessMemory(installer.hProcess, remote, &box, sizeof box, &n))
        return;
    POINT at = {(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    ClientToScreen(tree, &at);
    /* NSIS looks where the pointer is when the tree says it moved. */
    SetCursorPos(at.x, at.y);
    for (int i = 0; i < 2; ++i) {
        SendMessageA(tree, WM_MOUSEMOVE, 0, MAKELPARAM((box.left + box.right) / 2, (box.top + box.bottom) / 2));
        Sleep(100);
    }
    SendMessageA(GetDlgItem(GetParent(tree), kDescription), WM_GETTEXT, kTextSize, (LPARAM)text);
}

static HTREEITEM findItem(const char* name)
{
    char text[kTextSize];
    int ticked;
    for (HTREEITEM item = (HTREEITEM)SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0); item;
         item = (HTREEITEM)SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item)) {
        if (readItem(item, text, &ticked) && strcmp(text, name) == 0)
            return item;
    }
    return NULL;
}

static int list(const char* step)
{
    char text[kTextSize], about[kTextSize];
    int ticked;
    printf("== %s\n", step);
    for (HTREEITEM item = (HTREEITEM)SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0); item;
         item = (HTREEITEM)SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item)) {
        if (!readItem(item, text, &ticked))
            return 0;
        description(item, about);
        printf("%s: %s: %s\n", text, ticked ? "on" : "off", about);
    }
    fflush(stdout);
    return 1;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: components_page INSTALLER [--toggle NAME]... [--install]\n");
        return 125;
    }
    STARTUPINFOA start;
    memset(&start, 0, sizeof start);
    start.cb = sizeof start;
    char line[MAX_PATH + 2];
    snprintf(line, sizeof line, "\"%s\"", argv[1]);
    if (!CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &start, &installer))
        return fail("cannot start the installer");
    if (!reachComponents())
        return fail("no components page came");
    remote = VirtualAllocEx(installer.hProcess, NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote)
        return fail("VirtualAllocEx");
    Sleep(500);
    /* The page starts as if the pointer were over the first item already: over another first. */
    char ignored[kTextSize];
    HTREEITEM first = (HTREEITEM)SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    description((HTREEITEM)SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)first), ignored);
    if (!list("shown"))
        return fail("cannot read the components");
    int install = 0;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--toggle") == 0 && i + 1 < argc) {
            HTREEITEM item = findItem(argv[++i]);
            if (!item)
                return fail("no such component");
            SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)item);
            SendMessageA(tree, WM_CHAR, ' ', 0);
            Sleep(300);
            char step[kTextSize + 16];
            snprintf(step, sizeof step, "toggled %s", argv[i]);
            if (!list(step))
                return fail("cannot read the components");
        } else if (strcmp(argv[i], "--install") == 0) {
            install = 1;
        } else {
            fprintf(stderr, "components_page: unknown step %s\n", argv[i]);
            return fail("usage");
        }
    }
    if (!install) {
        TerminateProcess(installer.hProcess, 0);
        return 0;
    }
    /* Install, then Finish: Next whenever it can be pressed, until the installer ends (60 s). */
    for (int i = 0; i < 120; ++i) {
        HWND button = GetDlgItem(window, kNext);
        if (button && IsWindowEnabled(button))
            next();
        if (WaitForSingleObject(installer.hProcess, 500) == WAIT_OBJECT_0) {
            DWORD code = 125;
            GetExitCodeProcess(installer.hProcess, &code);
            return (int)code;
        }
    }
    return fail("the install did not end in 60 s");
}
