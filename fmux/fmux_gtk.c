/* fmux over GTK 3 on X11. See fmux.h for the contract. */
#include "fmux.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtk-a11y.h>
#include <math.h>
#include <string.h>

#define FMUX_EXPORT __attribute__((visibility("default")))

struct FmuxWindow {
    GtkWidget *window; /* NULL once destroyed */
    GtkWidget *content;
    void *data;
    GPtrArray *controls; /* FmuxControl*, owned */
    int resizable;
    int minimize_box, maximize_box;
    int input_enabled;
    int showing;         /* inside window_show: focus reports held back */
    FmuxControl *reported_focus;
    GdkGeometry geometry;
    GdkWindowHints hints;
    int have_saved;      /* geometry remembered at hide */
    int saved_x, saved_y, saved_w, saved_h;
    int fixed_w, fixed_h;      /* client size of a fixed-size window */
    guint size_restore;        /* pending restore of that size */
    int restores;              /* restores in this showing: bounded */
};

struct FmuxControl {
    GtkWidget *widget;
    FmuxWindow *window;
    void *data;
    int has_bounds;
    double x, y, width, height;
};

static FmuxCallbacks g_callbacks;
static int g_started;
static GQuark q_window, q_control;

/* ---- The client area: children at absolute rectangles, requests 0 x 0 ---- */

typedef struct {
    GtkContainer parent;
    GList *children; /* creation order */
    FmuxWindow *owner;
    int in_allocate;
    int last_width, last_height;
} FmuxBox;

typedef struct {
    GtkContainerClass parent_class;
} FmuxBoxClass;

static GType fmux_box_get_type(void);
G_DEFINE_TYPE(FmuxBox, fmux_box, GTK_TYPE_CONTAINER)

#define FMUX_BOX(o) (G_TYPE_CHECK_INSTANCE_CAST((o), fmux_box_get_type(), FmuxBox))

static void fmux_box_init(FmuxBox *box)
{
    gtk_widget_set_has_window(GTK_WIDGET(box), FALSE);
    box->last_width = -1;
    box->last_height = -1;
}

static void fmux_box_add(GtkContainer *container, GtkWidget *child)
{
    FmuxBox *box = FMUX_BOX(container);
    box->children = g_list_append(box->children, child);
    gtk_widget_set_parent(child, GTK_WIDGET(box));
}

static void fmux_box_remove(GtkContainer *container, GtkWidget *child)
{
    FmuxBox *box = FMUX_BOX(container);
    GList *link = g_list_find(box->children, child);
    if (!link)
        return;
    gboolean was_visible = gtk_widget_get_visible(child);
    gtk_widget_unparent(child);
    box->children = g_list_delete_link(box->children, link);
    if (was_visible && gtk_widget_get_visible(GTK_WIDGET(box)))
        gtk_widget_queue_resize(GTK_WIDGET(box));
}

static void fmux_box_forall(GtkContainer *container, gboolean include_internals, GtkCallback callback,
                            gpointer data)
{
    (void)include_internals;
    FmuxBox *box = FMUX_BOX(container);
    /* The callback may remove the current child (destroy). */
    GList *l = box->children;
    while (l) {
        GtkWidget *child = l->data;
        l = l->next;
        callback(child, data);
    }
}

static GType fmux_box_child_type(GtkContainer *container)
{
    (void)container;
    return GTK_TYPE_WIDGET;
}

/* The window can shrink to its minimum size hint only if the content asks for nothing. */
static void fmux_box_get_preferred_width(GtkWidget *widget, gint *minimum, gint *natural)
{
    (void)widget;
    *minimum = *natural = 0;
}

static void fmux_box_get_preferred_height(GtkWidget *widget, gint *minimum, gint *natural)
{
    (void)widget;
    *minimum = *natural = 0;
}

static long round_coord(double v)
{
    if (!isfinite(v))
        return 0;
    if (v > 1e7)
        v = 1e7;
    if (v < -1e7)
        v = -1e7;
    return lround(v);
}

static void fmux_box_size_allocate(GtkWidget *widget, GtkAllocation *allocation)
{
    FmuxBox *box = FMUX_BOX(widget);
    gtk_widget_set_allocation(widget, allocation);

    box->in_allocate = 1;
    if (allocation->width != box->last_width || allocation->height != box->last_height) {
        box->last_width = allocation->width;
        box->last_height = allocation->height;
        FmuxWindow *w = box->owner;
        if (w && w->window && g_callbacks.client_resized)
            g_callbacks.client_resized(w->data, allocation->width, allocation->height);
    }

    for (GList *l = box->children; l; l = l->next) {
        GtkWidget *child = l->data;
        if (!gtk_widget_get_visible(child))
            continue;
        FmuxControl *c = g_object_get_qdata(G_OBJECT(child), q_control);
        GtkRequisition min;
        gtk_widget_get_preferred_size(child, &min, NULL);
        GtkAllocation a = {allocation->x, allocation->y, 0, 0};
        if (c && c->has_bounds) {
            /* Round edges, not sizes, so that neighbours stay flush. */
            long x0 = round_coord(c->x), y0 = round_coord(c->y);
            long x1 = round_coord(c->x + c->width), y1 = round_coord(c->y + c->height);
            a.x += (int)x0;
            a.y += (int)y0;
            a.width = x1 > x0 ? (int)(x1 - x0) : 0;
            a.height = y1 > y0 ? (int)(y1 - y0) : 0;
        }
        gtk_widget_size_allocate(child, &a);
    }
    box->in_allocate = 0;
}

static void fmux_box_class_init(FmuxBoxClass *klass)
{
    GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
    GtkContainerClass *container_class = GTK_CONTAINER_CLASS(klass);
    widget_class->get_preferred_width = fmux_box_get_preferred_width;
    widget_class->get_preferred_height = fmux_box_get_preferred_height;
    widget_class->size_allocate = fmux_box_size_allocate;
    container_class->add = fmux_box_add;
    container_class->remove = fmux_box_remove;
    container_class->forall = fmux_box_forall;
    container_class->child_type = fmux_box_child_type;
    gtk_widget_class_set_css_name(widget_class, "fmx-client");
}

/* ---- Helpers ---- */

static guint32 server_time(GtkWidget *toplevel)
{
    GdkWindow *gw = gtk_widget_get_window(toplevel);
    if (gw && GDK_IS_X11_WINDOW(gw))
        return gdk_x11_get_server_time(gw);
    return GDK_CURRENT_TIME;
}

/* Raise and focus with a fresh X timestamp: without one, focus-stealing
 * prevention keeps second and later showings behind the active window. */
static void present_now(GtkWidget *toplevel)
{
    gtk_widget_realize(toplevel);
    gtk_window_present_with_time(GTK_WINDOW(toplevel), server_time(toplevel));
}

static FmuxWindow *our_window_of(GdkWindow *gw)
{
    if (!gw)
        return NULL;
    GdkWindow *top = gdk_window_get_toplevel(gw);
    gpointer user_data = NULL;
    if (top)
        gdk_window_get_user_data(top, &user_data);
    if (!user_data || !GTK_IS_WINDOW(user_data))
        return NULL;
    return g_object_get_qdata(G_OBJECT(user_data), q_window);
}

static void report_focus(FmuxWindow *w)
{
    if (!w->window || w->showing)
        return;
    GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(w->window));
    FmuxControl *c = focus ? g_object_get_qdata(G_OBJECT(focus), q_control) : NULL;
    if (c == w->reported_focus)
        return;
    w->reported_focus = c;
    if (g_callbacks.focus_changed)
        g_callbacks.focus_changed(w->data, c ? c->data : NULL);
}

static void on_set_focus(GtkWindow *window, GtkWidget *widget, gpointer user_data)
{
    (void)window;
    (void)widget;
    report_focus(user_data);
}

static void on_window_realize(GtkWidget *widget, gpointer user_data)
{
    FmuxWindow *w = user_data;
    GdkWindow *gw = gtk_widget_get_window(widget);
    if (!gw)
        return;
    /* Written to _MOTIF_WM_HINTS; must be there before the first map. */
    if (!w->resizable) {
        gdk_window_set_functions(gw, GDK_FUNC_MOVE | GDK_FUNC_CLOSE);
    } else if (!w->minimize_box || !w->maximize_box) {
        GdkWMFunction f = GDK_FUNC_RESIZE | GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
        if (w->minimize_box)
            f |= GDK_FUNC_MINIMIZE;
        if (w->maximize_box)
            f |= GDK_FUNC_MAXIMIZE;
        gdk_window_set_functions(gw, f);
    }
}

static void on_window_destroy(GtkWidget *widget, gpointer user_data)
{
    (void)widget;
    FmuxWindow *w = user_data;
    w->window = NULL;
    w->content = NULL;
}

static void on_button_clicked(GtkButton *button, gpointer user_data)
{
    (void)button;
    FmuxControl *c = user_data;
    if (g_callbacks.clicked)
        g_callbacks.clicked(c->data);
}

/* ---- Events: one filter in front of GTK ---- */

static int map_key(guint keyval)
{
    switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab:
        return FMUX_KEY_TAB;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        return FMUX_KEY_RETURN;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
        return FMUX_KEY_SPACE;
    case GDK_KEY_Escape:
        return FMUX_KEY_ESCAPE;
    default:
        return FMUX_KEY_OTHER;
    }
}

static unsigned map_modifiers(guint state, guint keyval)
{
    unsigned m = 0;
    if ((state & GDK_SHIFT_MASK) || keyval == GDK_KEY_ISO_Left_Tab)
        m |= FMUX_MOD_SHIFT;
    if (state & GDK_CONTROL_MASK)
        m |= FMUX_MOD_CONTROL;
    if (state & GDK_MOD1_MASK)
        m |= FMUX_MOD_ALT;
    if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK))
        m |= FMUX_MOD_SUPER;
    return m;
}

static int is_input_event(GdkEventType type)
{
    switch (type) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_SCROLL:
    case GDK_PROXIMITY_IN:
    case GDK_PROXIMITY_OUT:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
    case GDK_PAD_BUTTON_PRESS:
    case GDK_PAD_BUTTON_RELEASE:
    case GDK_PAD_RING:
    case GDK_PAD_STRIP:
    case GDK_PAD_GROUP_MODE:
        return 1;
    default:
        return 0;
    }
}

static void event_filter(GdkEvent *event, gpointer data)
{
    (void)data;
    FmuxWindow *w = our_window_of(event->any.window);
    if (w) {
        switch (event->type) {
        case GDK_DELETE:
            /* Never to GTK: its default destroys the window, and while any
             * grab is active gtkmain.c drops delete events of other windows. */
            if (g_callbacks.close_request)
                g_callbacks.close_request(w->data);
            return;
        case GDK_KEY_PRESS:
            /* Focus moves and activation are the class library's. */
            if (w->input_enabled) {
                /* gtkmain.c makes focus visible on a window's first key
                 * event; it never sees ours, so do the same here. */
                if (w->window && !gtk_window_get_focus_visible(GTK_WINDOW(w->window))) {
                    GtkPolicyType visible_focus = GTK_POLICY_AUTOMATIC;
                    g_object_get(gtk_widget_get_settings(w->window), "gtk-visible-focus", &visible_focus, NULL);
                    if (visible_focus != GTK_POLICY_NEVER)
                        gtk_window_set_focus_visible(GTK_WINDOW(w->window), TRUE);
                }
                if (g_callbacks.key_pressed) {
                    guint kv = event->key.keyval;
                    g_callbacks.key_pressed(w->data, map_key(kv), map_modifiers(event->key.state, kv));
                }
            }
            return;
        case GDK_KEY_RELEASE:
            return;
        default:
            if (!w->input_enabled && is_input_event(event->type))
                return;
            break;
        }
    }
    gtk_main_do_event(event);
}

/* ---- API ---- */

/* GTK 3's label, entry, button and toggle button accessibles answer ref_state_set with NULL
 * once their widget is destroyed (gtklabelaccessible.c and friends), where
 * GtkWidgetAccessible answers "defunct". The accessibility bridge keeps
 * accessibles of recently shown windows cached for about 16 s (its leases)
 * and keeps asking them, so a dialog closed within that time makes every
 * client read print Atk and GObject criticals. Answer "defunct" for them too. */
typedef AtkStateSet *(*RefStateSet)(AtkObject *);
#define DEFUNCT_WHEN_GONE(kind)                                        \
    static RefStateSet kind##_ref_state_set_original;                  \
    static AtkStateSet *kind##_ref_state_set(AtkObject *accessible)    \
    {                                                                  \
        AtkStateSet *set = kind##_ref_state_set_original(accessible);  \
        if (!set) {                                                    \
            set = atk_state_set_new();                                 \
            atk_state_set_add_state(set, ATK_STATE_DEFUNCT);           \
        }                                                              \
        return set;                                                    \
    }
DEFUNCT_WHEN_GONE(label)
DEFUNCT_WHEN_GONE(entry)
DEFUNCT_WHEN_GONE(button)
DEFUNCT_WHEN_GONE(toggle_button)

static void wrap_ref_state_set(GType type, RefStateSet *original, RefStateSet wrapper)
{
    /* The class reference is kept: the patched class must stay alive, and
     * subclasses initialised later inherit the wrapper. */
    AtkObjectClass *klass = g_type_class_ref(type);
    *original = klass->ref_state_set;
    klass->ref_state_set = wrapper;
}

static void make_stale_accessibles_defunct(void)
{
    wrap_ref_state_set(GTK_TYPE_LABEL_ACCESSIBLE, &label_ref_state_set_original, label_ref_state_set);
    wrap_ref_state_set(GTK_TYPE_ENTRY_ACCESSIBLE, &entry_ref_state_set_original, entry_ref_state_set);
    wrap_ref_state_set(GTK_TYPE_BUTTON_ACCESSIBLE, &button_ref_state_set_original, button_ref_state_set);
    wrap_ref_state_set(GTK_TYPE_TOGGLE_BUTTON_ACCESSIBLE, &toggle_button_ref_state_set_original,
                       toggle_button_ref_state_set);
}

/* GTK 3.24's file chooser hands keys typed while its location entry is
 * still sliding in to that entry before it is realized; GTK drops them and
 * prints a critical of its own (gtk_widget_event). Nothing is wrong in the
 * program, so keep that one line off standard error; every other message
 * goes to GLib's default handler. */
static void gtk_log_handler(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
{
    if (message && strstr(message, "WIDGET_REALIZED_FOR_EVENT"))
        return;
    g_log_default_handler(domain, level, message, data);
}

static void api_free_string(char *s)
{
    g_free(s);
}

static void on_css_error(GtkCssProvider *provider, GtkCssSection *section, GError *error, gpointer user_data)
{
    (void)provider;
    char **first = user_data;
    /* Deprecations are only advice. */
    if (*first || g_error_matches(error, GTK_CSS_PROVIDER_ERROR, GTK_CSS_PROVIDER_ERROR_DEPRECATED))
        return;
    unsigned line = section ? gtk_css_section_get_start_line(section) + 1 : 0;
    *first = g_strdup_printf("style sheet, line %u: %s", line, error->message);
}

static int api_init(const FmuxCallbacks *callbacks, const char *style_css, char **error)
{
    if (error)
        *error = NULL;
    if (g_started) {
        if (error)
            *error = g_strdup("the toolkit is already started");
        return 0;
    }

    /* Our windows need server-side decorations: their client area is the X window. */
    g_unsetenv("GTK_CSD");
    /* Placement needs X11 (XWayland on a Wayland desktop); a GDK_BACKEND
     * naming only Wayland would otherwise leave GTK no backend at all. */
    g_unsetenv("GDK_BACKEND");
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(NULL, NULL)) {
        if (error) {
            const char *display = g_getenv("DISPLAY");
            *error = g_strdup_printf("cannot open display: %s", display ? display : "(unset)");
        }
        return 0;
    }

    if (style_css && *style_css) {
        GtkCssProvider *provider = gtk_css_provider_new();
        char *first_error = NULL;
        GError *gerror = NULL;
        gulong handler = g_signal_connect(provider, "parsing-error", G_CALLBACK(on_css_error), &first_error);
        gtk_css_provider_load_from_data(provider, style_css, -1, &gerror);
        g_signal_handler_disconnect(provider, handler);
        if (!first_error && gerror)
            first_error = g_strdup_printf("style sheet: %s", gerror->message);
        g_clear_error(&gerror);
        if (first_error) {
            g_object_unref(provider);
            if (error)
                *error = first_error;
            else
                g_free(first_error);
            return 0;
        }
        GdkScreen *screen = gdk_screen_get_default();
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);
    }

    make_stale_accessibles_defunct();
    g_log_set_handler("Gtk", G_LOG_LEVEL_CRITICAL, gtk_log_handler, NULL);
    if (callbacks)
        g_callbacks = *callbacks;
    q_window = g_quark_from_static_string("fmux-window");
    q_control = g_quark_from_static_string("fmux-control");
    gdk_event_handler_set(event_filter, NULL, NULL);
    g_started = 1;
    return 1;
}

static int api_monitor_count(void)
{
    if (!g_started)
        return 0;
    return gdk_display_get_n_monitors(gdk_display_get_default());
}

static int api_monitor_get(int index, FmuxMonitor *out)
{
    if (!g_started || !out || index < 0)
        return 0;
    GdkDisplay *display = gdk_display_get_default();
    if (index >= gdk_display_get_n_monitors(display))
        return 0;
    GdkMonitor *monitor = gdk_display_get_monitor(display, index);
    if (!monitor)
        return 0;
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(monitor, &g);
    gdk_monitor_get_workarea(monitor, &wa);
    out->bounds = (FmuxRect){g.x, g.y, g.width, g.height};
    out->workarea = (FmuxRect){wa.x, wa.y, wa.width, wa.height};
    return 1;
}

/* A window manager that ignores the size hints (fluxbox, icewm, or none at
 * all) may still resize or maximize a fixed-size window: put its size back.
 * Bounded, so that a manager that insists cannot start a resize loop. */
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

static FmuxWindow *api_window_create(const FmuxWindowOptions *o, void *window_data)
{
    if (!g_started || !o)
        return NULL;
    int cw = o->client_width > 0 ? o->client_width : 1;
    int ch = o->client_height > 0 ? o->client_height : 1;

    FmuxWindow *w = g_new0(FmuxWindow, 1);
    w->data = window_data;
    w->controls = g_ptr_array_new();
    w->resizable = o->resizable != 0;
    w->minimize_box = o->minimize_box != 0;
    w->maximize_box = o->maximize_box != 0;
    w->input_enabled = 1;

    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = win;
    g_object_set_qdata(G_OBJECT(win), q_window, w);
    gtk_window_set_title(GTK_WINDOW(win), o->title ? o->title : "");
    gtk_style_context_add_class(gtk_widget_get_style_context(win), "fmx-form");

    GtkWidget *content = g_object_new(fmux_box_get_type(), NULL);
    FMUX_BOX(content)->owner = w;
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
        /* min = max = default size, since the content's request is 0 x 0. */
        gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
        w->fixed_w = cw;
        w->fixed_h = ch;
        g_signal_connect(win, "configure-event", G_CALLBACK(on_fixed_configure), w);
    }

    if (o->transient_for && o->transient_for->window)
        gtk_window_set_transient_for(GTK_WINDOW(win), GTK_WINDOW(o->transient_for->window));

    g_signal_connect_after(win, "realize", G_CALLBACK(on_window_realize), w);
    g_signal_connect_after(win, "set-focus", G_CALLBACK(on_set_focus), w);
    g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), w);
    return w;
}

static void api_window_destroy(FmuxWindow *w)
{
    if (!w)
        return;
    if (w->size_restore)
        g_source_remove(w->size_restore);
    if (w->window) {
        GtkWidget *win = w->window;
        /* No focus or resize reports while tearing down. */
        g_signal_handlers_disconnect_by_data(win, w);
        g_object_set_qdata(G_OBJECT(win), q_window, NULL);
        if (w->content)
            FMUX_BOX(w->content)->owner = NULL;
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

static void api_window_move(FmuxWindow *w, int x, int y)
{
    if (!w || !w->window)
        return;
    claim_user_position(w);
    gtk_window_move(GTK_WINDOW(w->window), x, y);
    if (w->have_saved && !gtk_widget_get_visible(w->window)) {
        w->saved_x = x;
        w->saved_y = y;
    }
}

static void api_window_get_position(FmuxWindow *w, int *x, int *y)
{
    int px = 0, py = 0;
    if (w && w->window) {
        if (w->have_saved && !gtk_widget_get_visible(w->window)) {
            px = w->saved_x;
            py = w->saved_y;
        } else {
            gtk_window_get_position(GTK_WINDOW(w->window), &px, &py);
        }
    }
    if (x)
        *x = px;
    if (y)
        *y = py;
}

static void api_window_get_client_size(FmuxWindow *w, int *width, int *height)
{
    int cw = 0, chh = 0;
    if (w && w->window) {
        FmuxBox *box = FMUX_BOX(w->content);
        if (box->last_width >= 0) {
            cw = box->last_width;
            chh = box->last_height;
        } else {
            gtk_window_get_default_size(GTK_WINDOW(w->window), &cw, &chh);
        }
    }
    if (width)
        *width = cw;
    if (height)
        *height = chh;
}

static void api_window_show(FmuxWindow *w)
{
    if (!w || !w->window)
        return;
    GtkWindow *win = GTK_WINDOW(w->window);
    w->restores = 0;
    if (gtk_widget_get_visible(w->window)) {
        present_now(w->window);
        return;
    }
    /* GTK forgets the position on unmap and lets the manager place the
     * window anew (gtk_window_unmap): put it back where it was. */
    if (w->have_saved) {
        claim_user_position(w);
        gtk_window_move(win, w->saved_x, w->saved_y);
        if (w->resizable)
            gtk_window_resize(win, w->saved_w, w->saved_h);
        w->have_saved = 0;
    }
    /* gtk_window_show focuses the first focusable widget when none has the
     * focus; keep "none" if that was the state. */
    int had_focus = gtk_window_get_focus(win) != NULL;
    w->showing = 1;
    present_now(w->window);
    if (!had_focus && w->window)
        gtk_window_set_focus(win, NULL);
    w->showing = 0;
    report_focus(w);
}

static void api_window_hide(FmuxWindow *w)
{
    if (!w || !w->window || !gtk_widget_get_visible(w->window))
        return;
    GtkWindow *win = GTK_WINDOW(w->window);
    gtk_window_get_position(win, &w->saved_x, &w->saved_y);
    gtk_window_get_size(win, &w->saved_w, &w->saved_h);
    w->have_saved = 1;
    gtk_widget_hide(w->window);
}

static void api_window_present(FmuxWindow *w)
{
    if (!w || !w->window)
        return;
    if (!gtk_widget_get_visible(w->window)) {
        api_window_show(w);
        return;
    }
    present_now(w->window);
}

static int api_window_is_active(FmuxWindow *w)
{
    if (!w || !w->window)
        return 0;
    return gtk_window_is_active(GTK_WINDOW(w->window)) ? 1 : 0;
}

static void api_window_set_input_enabled(FmuxWindow *w, int enabled)
{
    if (w)
        w->input_enabled = enabled != 0;
}

static FmuxControl *add_control(FmuxWindow *w, GtkWidget *widget, void *control_data)
{
    FmuxControl *c = g_new0(FmuxControl, 1);
    c->widget = widget;
    c->window = w;
    c->data = control_data;
    g_object_set_qdata(G_OBJECT(widget), q_control, c);
    g_ptr_array_add(w->controls, c);
    /* Shown once it has a place (control_set_bounds): allocating a button
     * 0 x 0 makes GTK warn about negative content sizes. */
    gtk_container_add(GTK_CONTAINER(w->content), widget);
    return c;
}

static FmuxControl *api_button_create(FmuxWindow *w, const char *text, void *control_data)
{
    if (!w || !w->window)
        return NULL;
    GtkWidget *b = gtk_button_new_with_label(text ? text : "");
    gtk_widget_set_can_focus(b, TRUE);
    gtk_widget_set_focus_on_click(b, TRUE);
    FmuxControl *c = add_control(w, b, control_data);
    g_signal_connect(b, "clicked", G_CALLBACK(on_button_clicked), c);
    return c;
}

static FmuxControl *api_label_create(FmuxWindow *w, const char *text, int horz_align, void *control_data)
{
    if (!w || !w->window)
        return NULL;
    GtkWidget *l = gtk_label_new(text ? text : "");
    GtkLabel *label = GTK_LABEL(l);
    gtk_label_set_selectable(label, FALSE);
    gtk_widget_set_can_focus(l, FALSE);
    gtk_label_set_line_wrap(label, TRUE);
    /* GtkLabel flips xalign and GTK_JUSTIFY_LEFT/RIGHT for right-to-left
     * text, so 0 / LEFT mean "leading". */
    float xalign = 0.0f;
    GtkJustification justify = GTK_JUSTIFY_LEFT;
    if (horz_align == FMUX_ALIGN_CENTER) {
        xalign = 0.5f;
        justify = GTK_JUSTIFY_CENTER;
    } else if (horz_align == FMUX_ALIGN_TRAILING) {
        xalign = 1.0f;
        justify = GTK_JUSTIFY_RIGHT;
    }
    gtk_label_set_xalign(label, xalign);
    gtk_label_set_yalign(label, 0.5f);
    gtk_label_set_justify(label, justify);
    return add_control(w, l, control_data);
}

static void api_control_set_bounds(FmuxControl *c, double x, double y, double width, double height)
{
    if (!c || !c->window || !c->window->content)
        return;
    c->x = x;
    c->y = y;
    c->width = width;
    c->height = height;
    c->has_bounds = 1;
    FmuxBox *box = FMUX_BOX(c->window->content);
    if (!gtk_widget_get_visible(c->widget)) {
        gtk_widget_show(c->widget);
        return; /* showing queues the resize */
    }
    /* Inside the allocation the box is about to place the children anyway. */
    if (!box->in_allocate)
        gtk_widget_queue_allocate(GTK_WIDGET(box));
}

static void api_window_set_focus(FmuxWindow *w, FmuxControl *c)
{
    if (!w || !w->window)
        return;
    if (!c) {
        gtk_window_set_focus(GTK_WINDOW(w->window), NULL);
    } else if (c->window == w && c->widget) {
        gtk_widget_grab_focus(c->widget);
    }
}

static void api_loop_run(void)
{
    if (g_started)
        gtk_main();
}

static void api_loop_quit(void)
{
    if (g_started && gtk_main_level() > 0)
        gtk_main_quit();
}

static GtkWindow *parent_window(FmuxWindow *parent)
{
    return parent && parent->window ? GTK_WINDOW(parent->window) : NULL;
}

/* GTK's OPEN action hands back a name typed into the location entry even
 * when no such file exists: keep the dialog up unless the choice is an
 * existing file; a folder is entered instead. */
static void on_open_response(GtkDialog *dialog, gint response, gpointer user_data)
{
    (void)user_data;
    if (response != GTK_RESPONSE_ACCEPT)
        return;
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    char *name = gtk_file_chooser_get_filename(chooser);
    if (name && g_file_test(name, G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, name);
        g_signal_stop_emission_by_name(dialog, "response");
    } else if (name && !g_file_test(name, G_FILE_TEST_EXISTS)) {
        gtk_widget_error_bell(GTK_WIDGET(dialog));
        g_signal_stop_emission_by_name(dialog, "response");
    }
    g_free(name);
}

static int api_open_file_dialog(FmuxWindow *parent, const char *title, char **path, size_t *length)
{
    if (length)
        *length = 0;
    if (!path)
        return FMUX_DIALOG_FAILED;
    *path = NULL;
    if (!g_started) {
        *path = g_strdup("the toolkit is not started");
        return FMUX_DIALOG_FAILED;
    }

    /* One dialog for the life of the process, hidden between uses: GTK's
     * accessibles of a destroyed dialog linger in the accessibility bridge's
     * cache (its 16 s leases) and make every client read print criticals.
     * Hiding resets the chooser: the next showing starts afresh in the
     * default folder (gtkfilechooserwidget.c reloads on map). */
    static GtkWidget *dialog;
    if (!dialog) {
        dialog = gtk_file_chooser_dialog_new("", NULL, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                             "_Open", GTK_RESPONSE_ACCEPT, NULL);
        g_object_ref_sink(dialog);
        GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        /* Before gtk_dialog_run's own handler, so that it can hold the response back. */
        g_signal_connect(dialog, "response", G_CALLBACK(on_open_response), NULL);
        /* The close control hides it; gtk_dialog_run answers DELETE_EVENT. */
        g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), NULL);
    }
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_title(GTK_WINDOW(dialog), title ? title : "");
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent_window(parent));
    gtk_file_chooser_unselect_all(chooser);

    present_now(dialog);
    int response = gtk_dialog_run(GTK_DIALOG(dialog));

    int result = FMUX_DIALOG_CANCELLED;
    if (response == GTK_RESPONSE_ACCEPT) {
        char *name = gtk_file_chooser_get_filename(chooser);
        if (name) {
            *path = name;
            if (length)
                *length = strlen(name);
            result = FMUX_DIALOG_CONFIRMED;
        } else {
            *path = g_strdup("the chosen file is not a local file");
            result = FMUX_DIALOG_FAILED;
        }
    }
    gtk_widget_hide(dialog);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), NULL);
    return result;
}

static GtkWidget *new_message_box(int error)
{
    GtkWidget *dialog = gtk_message_dialog_new(NULL, GTK_DIALOG_MODAL, error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", "");
    g_object_ref_sink(dialog);
    /* In 3.24 the message type alone shows no icon. */
    GtkWidget *image = gtk_image_new_from_icon_name(error ? "dialog-error" : "dialog-information", GTK_ICON_SIZE_DIALOG);
    gtk_widget_show(image);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), NULL);
    return dialog;
}

static void api_message_box(FmuxWindow *parent, int kind, const char *title, const char *text, size_t length)
{
    if (!g_started)
        return;
    /* Kept for the life of the process, one for each kind, for the same
     * reason as the open-file dialog; a box asked for while its kind is
     * already up gets a box of its own. */
    static GtkWidget *kept[2];
    static int busy[2];
    int error = kind == FMUX_MESSAGE_ERROR;
    int own = busy[error];
    GtkWidget *dialog = own ? new_message_box(error) : (kept[error] ? kept[error] : (kept[error] = new_message_box(error)));
    busy[error] += !own;

    char *shown = text ? g_utf8_make_valid(text, (gssize)(length > G_MAXSSIZE ? G_MAXSSIZE : length))
                       : g_strdup("");
    /* A property, never a format string or markup: the text shows literally. */
    g_object_set(dialog, "text", shown, "use-markup", FALSE, NULL);
    g_free(shown);
    gtk_window_set_title(GTK_WINDOW(dialog), title ? title : "");
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent_window(parent));

    present_now(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_hide(dialog);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), NULL);
    if (own) {
        gtk_widget_destroy(dialog);
        g_object_unref(dialog);
    } else {
        busy[error] = 0;
    }
}

static const FmuxApi g_api = {
    .abi_version = FMUX_ABI_VERSION,
    .struct_size = sizeof(FmuxApi),
    .init = api_init,
    .free_string = api_free_string,
    .monitor_count = api_monitor_count,
    .monitor_get = api_monitor_get,
    .window_create = api_window_create,
    .window_destroy = api_window_destroy,
    .window_move = api_window_move,
    .window_get_position = api_window_get_position,
    .window_get_client_size = api_window_get_client_size,
    .window_show = api_window_show,
    .window_hide = api_window_hide,
    .window_present = api_window_present,
    .window_is_active = api_window_is_active,
    .window_set_input_enabled = api_window_set_input_enabled,
    .button_create = api_button_create,
    .label_create = api_label_create,
    .control_set_bounds = api_control_set_bounds,
    .window_set_focus = api_window_set_focus,
    .loop_run = api_loop_run,
    .loop_quit = api_loop_quit,
    .open_file_dialog = api_open_file_dialog,
    .message_box = api_message_box,
};

FMUX_EXPORT const FmuxApi *fmux_get_api(uint32_t abi_version)
{
    return abi_version == FMUX_ABI_VERSION ? &g_api : NULL;
}
