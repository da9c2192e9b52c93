/* Top-level windows: creation, hints, the fixed size, placement, showing
 * and hiding; the monitors placement is computed from. */
#include "fmux_private.h"

#include <gdk/gdkx.h>

static guint32 server_time(GtkWidget *toplevel)
{
    GdkWindow *gw = gtk_widget_get_window(toplevel);
    if (gw && GDK_IS_X11_WINDOW(gw))
        return gdk_x11_get_server_time(gw);
    return GDK_CURRENT_TIME;
}

int fmux__window_manager_focuses(GtkWidget *toplevel)
{
    return gdk_x11_screen_supports_net_wm_hint(gtk_widget_get_screen(toplevel),
                                               gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
}

/* A window shown where no window manager runs gets no focus of its own:
 * keys go to whatever lies under the pointer. Once mapped, presenting it
 * again sets the focus itself (gdk_window_focus falls back to
 * XSetInputFocus). */
static gboolean focus_when_mapped(GtkWidget *toplevel, GdkEvent *event, gpointer data)
{
    (void)event;
    g_signal_handlers_disconnect_by_func(toplevel, focus_when_mapped, data);
    gtk_window_present_with_time(GTK_WINDOW(toplevel), server_time(toplevel));
    return FALSE;
}

/* Raise and focus with a fresh X timestamp: without one, focus-stealing
 * prevention keeps second and later showings behind the active window. A
 * window not yet realized is shown without one: asking the server for a
 * time needs a realized window, and realizing it here would lay it out once
 * more at its default size. Its map carries the time of the user's last
 * event (gdkwindow-x11.c, set_initial_hints). */
void fmux__present_now(GtkWidget *toplevel)
{
    if (!gtk_widget_get_mapped(toplevel) && !fmux__window_manager_focuses(toplevel)) {
        g_signal_handlers_disconnect_by_func(toplevel, focus_when_mapped, NULL);
        g_signal_connect(toplevel, "map-event", G_CALLBACK(focus_when_mapped), NULL);
    }
    gtk_window_present_with_time(GTK_WINDOW(toplevel), server_time(toplevel));
}

/* ICCCM's IconicState in WM_STATE: the mark every manager writes as it
 * minimizes a window. GDK's iconified state alone misses some: it follows
 * _NET_WM_STATE_HIDDEN, which cwm names but never writes and wmaker writes
 * only after it has moved the focus, or an unmap of the window where the
 * manager names no such state, while matchbox unmaps only the frame. */
static int iconic(GdkWindow *gw)
{
    GdkDisplay *display = gdk_window_get_display(gw);
    Atom wm_state = gdk_x11_get_xatom_by_name_for_display(display, "WM_STATE");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = NULL;
    gdk_x11_display_error_trap_push(display);
    int status = XGetWindowProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gw), wm_state, 0, 1, False,
                                    wm_state, &type, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    /* Format 32 comes as longs (Xlib). */
    int result = status == Success && type == wm_state && format == 32 && count == 1 &&
                 *(const long *)data == IconicState;
    if (data)
        XFree(data);
    return result;
}

int fmux__window_seen(GtkWidget *toplevel)
{
    GdkWindow *gw = gtk_widget_get_window(toplevel);
    if (!gw || !gtk_widget_get_mapped(toplevel) || (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED))
        return 0;
    if (!GDK_IS_X11_WINDOW(gw))
        return 1;
    if (iconic(gw))
        return 0;
    /* 0xFFFFFFFF: on every workspace (EWMH); both 0 where the manager keeps none. */
    guint32 desktop = gdk_x11_window_get_desktop(gw);
    return desktop == 0xFFFFFFFF || desktop == gdk_x11_screen_get_current_desktop(gdk_window_get_screen(gw));
}

static void on_window_realize(GtkWidget *widget, gpointer user_data)
{
    FmuxWindow *w = user_data;
    GdkWindow *gw = gtk_widget_get_window(widget);
    if (!gw)
        return;
    /* Written to _MOTIF_WM_HINTS; must be there before the first map. A
     * resizable window offering everything keeps GTK's default (no hint). */
    GdkWMFunction f = GDK_FUNC_MOVE;
    if (w->resizable)
        f |= GDK_FUNC_RESIZE;
    if (w->close_box)
        f |= GDK_FUNC_CLOSE;
    if (w->minimize_box)
        f |= GDK_FUNC_MINIMIZE;
    if (w->maximize_box)
        f |= GDK_FUNC_MAXIMIZE;
    const GdkWMFunction all = GDK_FUNC_MOVE | GDK_FUNC_RESIZE | GDK_FUNC_CLOSE | GDK_FUNC_MINIMIZE | GDK_FUNC_MAXIMIZE;
    if (f != all)
        gdk_window_set_functions(gw, f);
    /* gtk_window_realize writes its own modal flag (never set here: its
     * grab would drop other windows' close requests). */
    gdk_window_set_modal_hint(gw, w->modal_hint);
}

/* Every window, dialogs included, carries the program's icon under the
 * program's name (GTK's, from argv[0]): by the freedesktop.org convention it
 * names the desktop entry and the icon, as WM_CLASS does. The icon comes
 * from the hicolor icon theme, where programs install theirs and where every
 * theme falls back to, as the PNG files drawn at the sizes windows carry
 * (FMUX_ICON_SIZES), not through GtkIconTheme, which costs far more memory
 * for a few small pictures (bench/README.md). Looked up once the first
 * window has been drawn: a panel takes the icon just as well a moment later.
 * GTK's default reaches only windows realized after it is set: those
 * realized before get the icon one by one. */
static const int icon_sizes[] = {FMUX_ICON_SIZES};

/* Read as PNG outright: guessing the type from the name would map the
 * desktop's whole MIME database. */
static GdkPixbuf *read_png(const char *path)
{
    gchar *data;
    gsize length;
    if (!g_file_get_contents(path, &data, &length, NULL))
        return NULL;
    GdkPixbuf *icon = NULL;
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", NULL);
    if (loader) {
        gboolean taken = gdk_pixbuf_loader_write(loader, (const guchar *)data, length, NULL);
        if (gdk_pixbuf_loader_close(loader, NULL) && taken && gdk_pixbuf_loader_get_pixbuf(loader))
            icon = g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader));
        g_object_unref(loader);
    }
    g_free(data);
    return icon;
}

static GList *program_icons(const char *name)
{
    /* The icon theme's base folders, in GTK's order. */
    GPtrArray *bases = g_ptr_array_new_with_free_func(g_free);
    g_ptr_array_add(bases, g_build_filename(g_get_user_data_dir(), "icons", NULL));
    g_ptr_array_add(bases, g_build_filename(g_get_home_dir(), ".icons", NULL));
    for (const char *const *dir = g_get_system_data_dirs(); *dir; dir++)
        g_ptr_array_add(bases, g_build_filename(*dir, "icons", NULL));
    char *file = g_strconcat(name, ".png", NULL);
    GList *icons = NULL;
    for (size_t i = 0; i < G_N_ELEMENTS(icon_sizes); i++) {
        const int size = icon_sizes[i];
        char *folder = g_strdup_printf("%dx%d", size, size);
        for (guint b = 0; b < bases->len; b++) {
            char *path = g_build_filename(bases->pdata[b], "hicolor", folder, "apps", file, NULL);
            GdkPixbuf *icon = read_png(path);
            g_free(path);
            if (icon && gdk_pixbuf_get_width(icon) == size && gdk_pixbuf_get_height(icon) == size) {
                icons = g_list_append(icons, icon);
                break;
            }
            if (icon)
                g_object_unref(icon);
        }
        g_free(folder);
    }
    g_free(file);
    g_ptr_array_free(bases, TRUE);
    return icons;
}

static gboolean set_program_icon(gpointer data)
{
    (void)data;
    const char *name = g_get_prgname();
    GList *icons = name ? program_icons(name) : NULL;
    if (!icons)
        return G_SOURCE_REMOVE;
    gtk_window_set_default_icon_list(icons);
    GList *windows = gtk_window_list_toplevels();
    for (GList *l = windows; l; l = l->next)
        if (!gtk_window_get_icon_name(l->data) && !gtk_window_get_icon(l->data))
            gtk_window_set_icon_list(l->data, icons);
    g_list_free(windows);
    g_list_free_full(icons, g_object_unref);
    return G_SOURCE_REMOVE;
}

static gboolean icon_after_first_frame(GtkWidget *widget, cairo_t *cr, gpointer data)
{
    (void)cr;
    static int queued;
    g_signal_handlers_disconnect_by_func(widget, icon_after_first_frame, data);
    if (!queued) {
        queued = 1;
        g_idle_add(set_program_icon, NULL);
    }
    return FALSE;
}

int fmux__monitor_count(void)
{
    if (!fmux__started)
        return 0;
    return gdk_display_get_n_monitors(gdk_display_get_default());
}

FmuxResult fmux__monitor_get(int index, FmuxMonitor *out)
{
    g_return_val_if_fail(out != NULL, fmux__fail("no monitor record was given"));
    if (!fmux__started)
        return fmux__fail("the toolkit is not started");
    GdkDisplay *display = gdk_display_get_default();
    GdkMonitor *monitor = index >= 0 ? gdk_display_get_monitor(display, index) : NULL;
    if (!monitor)
        return fmux__fail("there is no monitor %d", index);
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(monitor, &g);
    gdk_monitor_get_workarea(monitor, &wa);
    out->bounds = (FmuxRect){g.x, g.y, g.width, g.height};
    out->workarea = (FmuxRect){wa.x, wa.y, wa.width, wa.height};
    return FMUX_OK;
}

/* A window manager that ignores the size hints (fluxbox, icewm, evilwm, or
 * none at all) may still resize or maximize a fixed-size window: put its
 * size back, as often as the manager changes it, up to a bound per showing,
 * so that a manager that insists cannot start a resize loop. One that
 * forces a size of its own whatever is asked (matchbox gives every window
 * the whole screen) keeps it; the hints still say the window's own size. */
#define MAX_SIZE_RESTORES 20

static gboolean restore_fixed_size(gpointer data)
{
    FmuxWindow *w = data;
    w->size_restore = 0;
    GdkWindow *gw = w->window ? gtk_widget_get_window(w->window) : NULL;
    if (!gw)
        return G_SOURCE_REMOVE;
    w->restores++;
    if (gdk_window_get_state(gw) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
        gtk_window_unfullscreen(GTK_WINDOW(w->window));
        gtk_window_unmaximize(GTK_WINDOW(w->window));
    }
    gdk_window_resize(gw, w->fixed_w, w->fixed_h);
    return G_SOURCE_REMOVE;
}

static gboolean on_fixed_configure(GtkWidget *widget, GdkEventConfigure *event, gpointer user_data)
{
    (void)widget;
    FmuxWindow *w = user_data;
    if ((event->width != w->fixed_w || event->height != w->fixed_h) && !w->size_restore &&
        w->restores < MAX_SIZE_RESTORES)
        w->size_restore = g_idle_add(restore_fixed_size, w);
    return FALSE;
}

/* Maximized or full screen at its own size (awesome, afterstep and fvwm3
 * set the state and keep the size): the state is taken away too. */
static gboolean on_fixed_state(GtkWidget *widget, GdkEventWindowState *event, gpointer user_data)
{
    (void)widget;
    FmuxWindow *w = user_data;
    GdkWindowState filled = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
    if ((event->changed_mask & filled) && (event->new_window_state & filled) && !w->size_restore &&
        w->restores < MAX_SIZE_RESTORES)
        w->size_restore = g_idle_add(restore_fixed_size, w);
    return FALSE;
}

FmuxResult fmux__window_create(const FmuxWindowOptions *o, void *window_data, FmuxWindow **out)
{
    g_return_val_if_fail(out != NULL, fmux__fail("no place for the window was given"));
    *out = NULL;
    g_return_val_if_fail(o != NULL, fmux__fail("no window options were given"));
    if (!fmux__started)
        return fmux__fail("the toolkit is not started");
    int cw = o->client_width > 0 ? o->client_width : 1;
    int ch = o->client_height > 0 ? o->client_height : 1;

    FmuxWindow *w = g_new0(FmuxWindow, 1);
    w->data = window_data;
    w->controls = g_ptr_array_new();
    w->resizable = o->resizable != 0;
    w->close_box = o->close_box != 0;
    w->minimize_box = o->minimize_box != 0;
    w->maximize_box = o->maximize_box != 0 && w->resizable;

    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = win;
    g_object_set_qdata(G_OBJECT(win), fmux__q_window, w);
    gtk_window_set_title(GTK_WINDOW(win), o->title ? o->title : "");
    gtk_style_context_add_class(gtk_widget_get_style_context(win), "fmx-form");

    GtkWidget *content = fmux__client_area_new(w);
    w->content = content;
    gtk_container_add(GTK_CONTAINER(win), content);
    gtk_widget_show(content);

    gtk_window_set_default_size(GTK_WINDOW(win), cw, ch);
    if (w->resizable) {
        gtk_window_set_resizable(GTK_WINDOW(win), TRUE);
        w->geometry.min_width = o->min_client_width > 0 ? o->min_client_width : 1;
        w->geometry.min_height = o->min_client_height > 0 ? o->min_client_height : 1;
        w->hints = GDK_HINT_MIN_SIZE;
        gtk_window_set_geometry_hints(GTK_WINDOW(win), NULL, &w->geometry, w->hints);
    } else {
        /* min = max = default size, since the content's request is 0 x 0.
         * The size request keeps them there: without one, GTK lets a
         * non-resizable window's hints follow the size the manager last
         * gave it (gtk_window_update_fixed_size, gtkwindow.c), so that a
         * maximize let through becomes the window's fixed size, and the
         * size it asks back is clamped to it. */
        gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
        gtk_widget_set_size_request(win, cw, ch);
        w->fixed_w = cw;
        w->fixed_h = ch;
        g_signal_connect(win, "configure-event", G_CALLBACK(on_fixed_configure), w);
        g_signal_connect(win, "window-state-event", G_CALLBACK(on_fixed_state), w);
    }

    if (o->transient_for && o->transient_for->window)
        gtk_window_set_transient_for(GTK_WINDOW(win), GTK_WINDOW(o->transient_for->window));

    g_signal_connect_after(win, "realize", G_CALLBACK(on_window_realize), w);
    g_signal_connect_after(win, "draw", G_CALLBACK(icon_after_first_frame), NULL);
    g_signal_connect_after(win, "set-focus", G_CALLBACK(fmux__on_set_focus), w);
    *out = w;
    return FMUX_OK;
}

void fmux__window_destroy(FmuxWindow *w)
{
    g_return_if_fail(w != NULL);
    if (w->size_restore)
        g_source_remove(w->size_restore);
    if (w->window) {
        GtkWidget *win = w->window;
        /* No focus or resize reports while tearing down. */
        g_signal_handlers_disconnect_by_data(win, w);
        g_object_set_qdata(G_OBJECT(win), fmux__q_window, NULL);
        if (w->content)
            fmux__client_area_forget_owner(w->content);
        w->window = NULL;
        w->content = NULL;
        gtk_widget_destroy(win);
    }
    for (guint i = 0; i < w->controls->len; i++)
        g_free(g_ptr_array_index(w->controls, i));
    g_ptr_array_free(w->controls, TRUE);
    g_free(w);
}

/* A position asked for: USPosition as well as GTK's PPosition, since some
 * managers place windows themselves unless the user "chose" the spot. */
static void claim_user_position(FmuxWindow *w)
{
    if (w->hints & GDK_HINT_USER_POS)
        return;
    w->hints |= GDK_HINT_USER_POS;
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), NULL, &w->geometry, w->hints);
}

void fmux__window_move(FmuxWindow *w, int x, int y)
{
    g_return_if_fail(w != NULL);
    if (!w->window)
        return;
    claim_user_position(w);
    gtk_window_move(GTK_WINDOW(w->window), x, y);
}

void fmux__window_show(FmuxWindow *w)
{
    g_return_if_fail(w != NULL);
    if (!w->window)
        return;
    GtkWindow *win = GTK_WINDOW(w->window);
    w->restores = 0;
    if (gtk_widget_get_visible(w->window)) {
        fmux__present_now(w->window);
        return;
    }
    /* Shown again, the window asks for no position: it comes back where the
     * manager left it when it was hidden, a place the user chose
     * (USPosition, set at its first placement), and each manager puts a
     * window it let go of back there at its next map. A position asked
     * again came back moved by the frame under some: the frame's corner
     * (north-west gravity) under pekwm, which puts the client, not its
     * frame, where a mapped window asks; the client area's corner (static
     * gravity) under mutter and metacity. The size is asked again: GTK
     * keeps only the one it asked for. */
    if (w->have_saved_size && w->resizable)
        gtk_window_resize(win, w->saved_w, w->saved_h);
    w->have_saved_size = 0;
    /* gtk_window_show focuses the first focusable widget when none has the
     * focus; keep "none" if that was the state. */
    int had_focus = gtk_window_get_focus(win) != NULL;
    w->showing = 1;
    fmux__present_now(w->window);
    if (!had_focus && w->window)
        gtk_window_set_focus(win, NULL);
    w->showing = 0;
    fmux__report_focus(w);
}

void fmux__window_hide(FmuxWindow *w)
{
    g_return_if_fail(w != NULL);
    if (!w->window || !gtk_widget_get_visible(w->window))
        return;
    gtk_window_get_size(GTK_WINDOW(w->window), &w->saved_w, &w->saved_h);
    w->have_saved_size = 1;
    gtk_widget_hide(w->window);
}

void fmux__window_present(FmuxWindow *w)
{
    g_return_if_fail(w != NULL);
    if (!w->window)
        return;
    if (!gtk_widget_get_visible(w->window)) {
        fmux__window_show(w);
        return;
    }
    fmux__present_now(w->window);
}

int fmux__window_is_active(FmuxWindow *w)
{
    g_return_val_if_fail(w != NULL, 0);
    if (!w->window)
        return 0;
    return gtk_window_is_active(GTK_WINDOW(w->window)) ? 1 : 0;
}

/* The hint alone, through GDK: applied at once to a mapped window, at the
 * next map otherwise (gdkwindow-x11.c). */
void fmux__window_set_modal(FmuxWindow *w, int modal)
{
    g_return_if_fail(w != NULL);
    int changed = w->modal_hint != (modal != 0);
    w->modal_hint = modal != 0;
    GdkWindow *gw = w->window ? gtk_widget_get_window(w->window) : NULL;
    if (gw)
        gdk_window_set_modal_hint(gw, w->modal_hint);
    /* The accessible's modal state follows the mark (workarounds.c);
     * clients that keep states learn of the change. */
    if (changed && w->window)
        atk_object_notify_state_change(gtk_widget_get_accessible(w->window), ATK_STATE_MODAL, w->modal_hint);
}
