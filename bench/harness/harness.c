/* Starts one program on the current X display and measures it.
 *
 *   harness start  -- PROGRAM [ARGS...]
 *   harness idle   SECONDS -- PROGRAM [ARGS...]
 *   harness resize COUNT   -- PROGRAM [ARGS...]
 *
 * Every mode waits for the top-level window named "MainForm" to be mapped and
 * drawn (X Damage on that window, then its pixels must not be one flat
 * colour: a server-painted background is not a frame), then asks the window
 * manager to close it (_NET_CLOSE_WINDOW) and reaps the program with wait4.
 * One line of key=value pairs goes to standard output; times are from just
 * before fork. Exit status 0 only when the window came up and the program
 * exited on its own after the close request. */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define WINDOW_NAME "MainForm"
#define START_TIMEOUT_MS 30000
#define EXIT_TIMEOUT_MS 10000
#define SETTLE_MS 1000

static Display *dpy;
static int damage_base;
static Atom a_net_wm_name, a_utf8, a_net_close;
static pid_t child = -1;
static int pidfd = -1;
static Window target;
static Damage damage;
static int mapped;
static int width, height;  /* last ConfigureNotify of the target */
static double t_map = -1;  /* when the target was first seen mapped */

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Windows come and go under us (input-only helpers, destroyed frames). */
static int ignore_x_error(Display *d, XErrorEvent *e)
{
    (void)d;
    (void)e;
    return 0;
}

static void die(const char *what)
{
    fprintf(stderr, "harness: %s\n", what);
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, NULL, 0);
    }
    printf("status=fail reason=\"%s\"\n", what);
    exit(1);
}

static int has_our_name(Window w)
{
    int found = 0;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = NULL;
    if (XGetWindowProperty(dpy, w, a_net_wm_name, 0, 64, False, a_utf8, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
        found = n == strlen(WINDOW_NAME) && memcmp(data, WINDOW_NAME, n) == 0;
        XFree(data);
        if (found)
            return 1;
    }
    char *name = NULL;
    if (XFetchName(dpy, w, &name) && name) {
        found = strcmp(name, WINDOW_NAME) == 0;
        XFree(name);
    }
    return found;
}

static void consider(Window w)
{
    if (target || !has_our_name(w))
        return;
    target = w;
    damage = XDamageCreate(dpy, w, XDamageReportNonEmpty);
    XWindowAttributes wa;
    if (XGetWindowAttributes(dpy, w, &wa)) {
        mapped = wa.map_state == IsViewable;
        if (mapped)
            t_map = now_ms();
        width = wa.width;
        height = wa.height;
    }
}

/* True when the window holds more than one colour. */
static int drawn(void)
{
    XImage *img = XGetImage(dpy, target, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (!img)
        return 0;
    unsigned long first = XGetPixel(img, 0, 0);
    int varied = 0;
    for (int y = 0; y < height && !varied; ++y)
        for (int x = 0; x < width; ++x)
            if (XGetPixel(img, x, y) != first) {
                varied = 1;
                break;
            }
    XDestroyImage(img);
    return varied;
}

enum { EV_NONE = 0, EV_DAMAGE = 1, EV_CONFIGURE = 2 };

/* Handles one X event; returns what it was about the target. */
static int handle(XEvent *ev)
{
    Window root = DefaultRootWindow(dpy);
    if (ev->type == damage_base + XDamageNotify) {
        XDamageNotifyEvent *de = (XDamageNotifyEvent *)ev;
        if (de->damage != damage)
            return EV_NONE;
        XDamageSubtract(dpy, damage, None, None);
        return EV_DAMAGE;
    }
    switch (ev->type) {
    case CreateNotify:
        if (ev->xcreatewindow.parent == root && !target) {
            XSelectInput(dpy, ev->xcreatewindow.window, StructureNotifyMask | PropertyChangeMask);
            consider(ev->xcreatewindow.window);  /* the name may be there already */
        }
        break;
    case PropertyNotify:
        if (!target && (ev->xproperty.atom == XA_WM_NAME || ev->xproperty.atom == a_net_wm_name))
            consider(ev->xproperty.window);
        break;
    case MapNotify:
        if (ev->xmap.window == target) {
            mapped = 1;
            if (t_map < 0)
                t_map = now_ms();
        }
        break;
    case UnmapNotify:
        if (ev->xunmap.window == target)
            mapped = 0;
        break;
    case ConfigureNotify:
        if (ev->xconfigure.window == target) {
            width = ev->xconfigure.width;
            height = ev->xconfigure.height;
            return EV_CONFIGURE;
        }
        break;
    default:
        break;
    }
    return EV_NONE;
}

/* Waits up to `timeout_ms` for an X event or the child's exit. Returns the
 * handled event's kind, or -1 on timeout, or -2 when the child has exited. */
static int next_event(double deadline)
{
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            int r = handle(&ev);
            if (r != EV_NONE)
                return r;
        }
        double left = deadline - now_ms();
        if (left <= 0)
            return -1;
        struct pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {pidfd, POLLIN, 0}};
        int n = poll(fds, 2, (int)(left + 1));
        if (n < 0 && errno != EINTR)
            die("poll failed");
        if (n > 0 && (fds[1].revents & POLLIN))
            return -2;
    }
}

/* Drains events for `ms` milliseconds; fails if the child exits meanwhile. */
static void pause_ms(double ms)
{
    double deadline = now_ms() + ms;
    for (;;) {
        int r = next_event(deadline);
        if (r == -1)
            return;
        if (r == -2)
            die("program exited on its own");
    }
}

typedef struct {
    long long ticks;     /* utime + stime, whole process, clock ticks */
    long long run_ns;    /* sum of the threads' run time from schedstat */
    long long switches;  /* voluntary + involuntary context switches, all threads */
} Cpu;

static Cpu cpu_of(pid_t pid)
{
    Cpu c = {0, 0, 0};
    char path[64], buf[4096];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = fopen(path, "r");
    if (f) {
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        buf[n] = 0;
        fclose(f);
        char *p = strrchr(buf, ')');
        unsigned long long ut = 0, st = 0;
        /* after "pid (comm)": state is field 3, utime 14, stime 15 */
        if (p && sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) == 2)
            c.ticks = (long long)(ut + st);
    }
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR *d = opendir(path);
    if (!d)
        return c;
    struct dirent *e;
    while ((e = readdir(d))) {
        if (e->d_name[0] == '.')
            continue;
        char p2[320];
        snprintf(p2, sizeof p2, "/proc/%d/task/%s/schedstat", (int)pid, e->d_name);
        f = fopen(p2, "r");
        if (f) {
            long long ns = 0;
            if (fscanf(f, "%lld", &ns) == 1)
                c.run_ns += ns;
            fclose(f);
        }
        snprintf(p2, sizeof p2, "/proc/%d/task/%s/status", (int)pid, e->d_name);
        f = fopen(p2, "r");
        if (f) {
            char line[256];
            long long v;
            while (fgets(line, sizeof line, f))
                if (sscanf(line, "voluntary_ctxt_switches: %lld", &v) == 1 ||
                    sscanf(line, "nonvoluntary_ctxt_switches: %lld", &v) == 1)
                    c.switches += v;
            fclose(f);
        }
    }
    closedir(d);
    return c;
}

static void request_close(void)
{
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = a_net_close;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = 2;  /* source: a pager, so the window manager obeys at once */
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy);
}

static void usage(void)
{
    fprintf(stderr, "usage: harness start|idle SECONDS|resize COUNT -- PROGRAM [ARGS...]\n");
    exit(2);
}

int main(int argc, char **argv)
{
    if (argc < 3)
        usage();
    const char *mode = argv[1];
    double idle_s = 0;
    long resizes = 0;
    int i = 2;
    if (strcmp(mode, "idle") == 0)
        idle_s = atof(argv[i++]);
    else if (strcmp(mode, "resize") == 0)
        resizes = atol(argv[i++]);
    else if (strcmp(mode, "start") != 0)
        usage();
    if (i >= argc || strcmp(argv[i], "--") != 0 || i + 1 >= argc)
        usage();
    char **program = &argv[i + 1];

    dpy = XOpenDisplay(NULL);
    if (!dpy)
        die("cannot open display");
    int damage_error;
    if (!XDamageQueryExtension(dpy, &damage_base, &damage_error))
        die("no DAMAGE extension");
    int major = 1, minor = 1;
    XDamageQueryVersion(dpy, &major, &minor);
    XSetErrorHandler(ignore_x_error);
    a_net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    a_utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    a_net_close = XInternAtom(dpy, "_NET_CLOSE_WINDOW", False);
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);

    const double t0 = now_ms();
    child = fork();
    if (child < 0)
        die("fork failed");
    if (child == 0) {
        close(ConnectionNumber(dpy));
        execvp(program[0], program);
        _exit(127);
    }
    pidfd = (int)syscall(SYS_pidfd_open, child, 0);
    if (pidfd < 0)
        die("pidfd_open failed");

    /* Up to the first frame. */
    double t_first_damage = -1, t_frame = -1;
    const double start_deadline = t0 + START_TIMEOUT_MS;
    while (t_frame < 0) {
        int r = next_event(start_deadline);
        double t = now_ms();
        if (r == -1)
            die("no frame of a window named " WINDOW_NAME " in time");
        if (r == -2)
            die("program exited before its first frame");
        if (r == EV_DAMAGE && mapped) {
            if (t_first_damage < 0)
                t_first_damage = t;
            if (drawn())
                t_frame = t;
        }
    }

    char extra[512] = "";
    if (idle_s > 0) {
        pause_ms(SETTLE_MS);
        Cpu a = cpu_of(child);
        pause_ms(idle_s * 1000);
        Cpu b = cpu_of(child);
        snprintf(extra, sizeof extra, " idle_s=%g idle_ticks=%lld idle_run_ms=%.3f idle_switches=%lld", idle_s,
                 b.ticks - a.ticks, (b.run_ns - a.run_ns) / 1e6, b.switches - a.switches);
    } else if (resizes > 0) {
        pause_ms(SETTLE_MS);
        Cpu a = cpu_of(child);
        const double w0 = now_ms();
        long redrawn = 0;
        for (long k = 1; k <= resizes; ++k) {
            /* Consecutive sizes always differ in both directions. */
            int w = 613 + (int)((k * 7) % 97), h = 257 + (int)((k * 5) % 61);
            XResizeWindow(dpy, target, (unsigned)w, (unsigned)h);
            XFlush(dpy);
            double deadline = now_ms() + 2000;
            int configured = 0, damaged = 0;
            while (!(configured && damaged)) {
                int r = next_event(configured ? now_ms() + 250 : deadline);
                if (r == -2)
                    die("program exited while being resized");
                if (r == -1) {
                    if (!configured)
                        die("the window manager did not resize the window");
                    break;  /* configured, but no new pixels: counted below */
                }
                if (r == EV_CONFIGURE && width == w && height == h)
                    configured = 1;
                else if (r == EV_DAMAGE && configured)
                    damaged = 1;
            }
            redrawn += damaged;
        }
        const double wall = now_ms() - w0;
        /* Let the last redraws finish: wait until the run time stops growing. */
        Cpu b = cpu_of(child), prev;
        const double quiet_deadline = now_ms() + 3000;
        do {
            prev = b;
            pause_ms(100);
            b = cpu_of(child);
        } while (b.run_ns != prev.run_ns && now_ms() < quiet_deadline);
        snprintf(extra, sizeof extra,
                 " resizes=%ld redrawn=%ld resize_ticks=%lld resize_run_ms=%.3f resize_wall_ms=%.3f", resizes,
                 redrawn, b.ticks - a.ticks, (b.run_ns - a.run_ns) / 1e6, wall);
    }

    const double t_close = now_ms();
    request_close();
    for (;;) {
        int r = next_event(t_close + EXIT_TIMEOUT_MS);
        if (r == -2)
            break;
        if (r == -1)
            die("program did not exit after the close request");
    }
    const double t_exit = now_ms();
    int status = 0;
    struct rusage ru;
    if (wait4(child, &status, 0, &ru) != child)
        die("wait4 failed");
    child = -1;
    printf("status=%s ttff_ms=%.3f map_ms=%.3f first_damage_ms=%.3f exit_ms=%.3f maxrss_kb=%ld exit_code=%d "
           "utime_ms=%.1f stime_ms=%.1f%s\n",
           WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "bad-exit", t_frame - t0, t_map - t0,
           t_first_damage - t0, t_exit - t_close, ru.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
           ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3, ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3,
           extra);
    XCloseDisplay(dpy);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
