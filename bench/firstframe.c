/* firstframe: start a program under the current X display and report when its first window
 * showed, the same way for any program, so that two programs' start-ups can be compared fairly.
 *
 *   firstframe [--title TEXT] [--quiet MS] [--min-area PX] [--timeout MS] -- PROGRAM ARGS...
 *
 * Prints one line, times in milliseconds since the launch:
 *   map=<first top-level window mapped> first=<first drawing into it>
 *   ready=<first drawing of at least PX pixels into the first mapped window whose title holds TEXT>
 *   settled=<last drawing of at least PX pixels into that window before QUIET ms without any>
 *   rss_kb=<peak resident memory of the program then>
 * then ends the program with SIGTERM (SIGKILL if it lingers). Exit status 0 on success.
 *
 * Drawing is seen through the DAMAGE extension, which reports every change to a window's pixels
 * whoever makes it, so neither program needs a hook. Programs that show an empty window first and
 * load a document behind it are caught by "ready": an editor names the document in its title once
 * it is loaded, and the next full drawing shows it. Small drawings (a blinking text cursor) do not delay
 * "settled": without a window manager the program's window has the focus, and its cursor blinks forever. Run
 * it on a private X server (Xvfb) with nothing else on it.
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* A window may vanish between its creation and our request about it: not an error here. */
static int ignore_errors(Display* dpy, XErrorEvent* e)
{
    (void)dpy;
    (void)e;
    return 0;
}

static long peak_rss_kb(pid_t pid)
{
    char path[64], line[256];
    long kb = -1;
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f)
        return -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    fclose(f);
    return kb;
}

static void end_program(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) { /* up to 3 s to quit on its own */
        if (waitpid(pid, NULL, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
}

static int is_mapped(const Window* mapped, int n, Window w)
{
    for (int k = 0; k < n; ++k)
        if (mapped[k] == w)
            return 1;
    return 0;
}

/* Whether the window's title (_NET_WM_NAME, else WM_NAME) contains `text`. */
static int title_holds(Display* dpy, Window w, const char* text)
{
    if (!*text)
        return 1;
    int found = 0;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* value = NULL;
    const Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    if (XGetWindowProperty(dpy, w, net_wm_name, 0, 4096, False, utf8, &type, &format, &count, &after,
                           &value) == Success &&
        value) {
        found = strstr((const char*)value, text) != NULL;
        XFree(value);
        if (count > 0)
            return found;
    }
    char* name = NULL;
    if (XFetchName(dpy, w, &name) && name) {
        found = strstr(name, text) != NULL;
        XFree(name);
    }
    return found;
}

int main(int argc, char** argv)
{
    double quiet = 1500, timeout = 60000, min_area = 4096;
    const char* want_title = "";
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--quiet") == 0 && i + 1 < argc)
            quiet = atof(argv[++i]);
        else if (strcmp(argv[i], "--title") == 0 && i + 1 < argc)
            want_title = argv[++i];
        else if (strcmp(argv[i], "--min-area") == 0 && i + 1 < argc)
            min_area = atof(argv[++i]);
        else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc)
            timeout = atof(argv[++i]);
        else {
            fprintf(stderr, "usage: firstframe [--title TEXT] [--quiet MS] [--min-area PX] [--timeout MS] -- "
                            "PROGRAM ARGS...\n");
            return 2;
        }
    }
    if (i + 1 >= argc) {
        fprintf(stderr, "usage: firstframe [--title TEXT] [--quiet MS] [--min-area PX] [--timeout MS] -- "
                        "PROGRAM ARGS...\n");
        return 2;
    }
    char** program = argv + i + 1;

    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "firstframe: cannot open the display\n");
        return 1;
    }
    int damage_event, damage_error;
    if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
        fprintf(stderr, "firstframe: the X server has no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    const double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(program[0], program);
        perror("firstframe: exec");
        _exit(127);
    }
    if (pid < 0) {
        perror("firstframe: fork");
        return 1;
    }

    /* Drawing counts only into a mapped top-level window: some programs paint hidden ones. */
    Window mapped[64];
    int n_mapped = 0;
    Window titled = None; /* without --title, any mapped window */
    double map_at = -1, first_at = -1, ready_at = -1, last_at = -1;
    const int fd = ConnectionNumber(dpy);
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            const double t = now_ms() - start;
            if (ev.type == CreateNotify && ev.xcreatewindow.parent == root &&
                !ev.xcreatewindow.override_redirect) {
                /* Watch from creation, so that no drawing after the map can slip by. */
                XDamageCreate(dpy, ev.xcreatewindow.window, XDamageReportBoundingBox);
                XSelectInput(dpy, ev.xcreatewindow.window, PropertyChangeMask);
            } else if (ev.type == MapNotify && ev.xmap.event == root && !ev.xmap.override_redirect) {
                if (n_mapped < 64)
                    mapped[n_mapped++] = ev.xmap.window;
                if (map_at < 0)
                    map_at = t;
                if (!titled && *want_title && title_holds(dpy, ev.xmap.window, want_title))
                    titled = ev.xmap.window;
            } else if (ev.type == PropertyNotify && !titled && *want_title &&
                       is_mapped(mapped, n_mapped, ev.xproperty.window) &&
                       title_holds(dpy, ev.xproperty.window, want_title)) {
                titled = ev.xproperty.window;
            } else if (ev.type == damage_event + XDamageNotify) {
                XDamageNotifyEvent* d = (XDamageNotifyEvent*)&ev;
                XDamageSubtract(dpy, d->damage, None, None);
                if (!is_mapped(mapped, n_mapped, d->drawable))
                    continue;
                if (first_at < 0)
                    first_at = t;
                const int counts = *want_title ? d->drawable == titled : 1;
                if (counts && (double)d->area.width * d->area.height >= min_area) {
                    last_at = t;
                    if (ready_at < 0)
                        ready_at = t;
                }
            }
        }
        const double t = now_ms() - start;
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            fprintf(stderr, "firstframe: %s ended before it settled (status %d)\n", program[0], status);
            return 1;
        }
        if (ready_at >= 0 && t - last_at >= quiet)
            break;
        if (t >= timeout) {
            fprintf(stderr, "firstframe: no window of %s settled within %.0f ms\n", program[0], timeout);
            end_program(pid);
            return 1;
        }
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 5) < 0 && errno != EINTR)
            break;
    }
    const long rss = peak_rss_kb(pid);
    end_program(pid);
    printf("map=%.1f first=%.1f ready=%.1f settled=%.1f rss_kb=%ld\n", map_at, first_at, ready_at, last_at,
           rss);
    return 0;
}
