/* Events: the main loop; one filter in front of GTK for close requests and
 * the input switch of modality; keys after GTK's accessibility listeners. */
#include "fmux_private.h"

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
    return g_object_get_qdata(G_OBJECT(user_data), fmux__q_window);
}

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

/* Raises what blocks the window and gives it the focus (gtk_window_present:
 * XRaiseWindow, then _NET_ACTIVE_WINDOW as the application asks for it). */
static void bring_back_blocker(FmuxWindow *w, int only_if_seen)
{
    GtkWidget *blocker = fmux__blocker_of(w);
    if (blocker && (!only_if_seen || fmux__window_seen(blocker)))
        fmux__present_now(blocker);
}

/* The blocked window of ours that has the keyboard focus; NULL for none. */
static FmuxWindow *focused_blocked(void)
{
    FmuxWindow *found = NULL;
    GList *windows = gtk_window_list_toplevels();
    for (GList *l = windows; l && !found; l = l->next) {
        FmuxWindow *w = g_object_get_qdata(G_OBJECT(l->data), fmux__q_window);
        if (w && w->blocked && gtk_window_has_toplevel_focus(l->data))
            found = w;
    }
    g_list_free(windows);
    return found;
}

/* A manager that gives a blocked window the focus (a pager or a task bar
 * activating or restoring it: jwm, mutter, pekwm and cwm do not pass it on
 * to its transient, cwm raises it above) leaves the keys with a window that
 * takes none: give them to what blocks it, raised. Not where the user left
 * that one unseen (minimized, on another workspace): only a click brings it
 * back from there. Asked once the events that came with the focus are
 * handled: a manager that minimizes the window that blocks gives the focus
 * away first, then hides it (xfwm4, clientWithdrawSingle); and one that
 * restores both focuses the blocked one first, then shows its transient
 * (mutter). */
static guint focus_check;
static int focus_check_rounds;

static void check_focus_soon(void);
static gboolean second_look(gpointer data);
#define FOCUS_SECOND_LOOK_MS 100
static guint focus_second_look;

static gboolean check_focus(gpointer data)
{
    (void)data;
    focus_check = 0;
    /* What the manager did with the focus may still be on its way (xfwm4's
     * hiding comes in events of its own): a round trip brings it in, to be
     * handled first. Bounded, for a desktop that never falls quiet. */
    gdk_display_sync(gdk_display_get_default());
    if (gdk_events_pending() && ++focus_check_rounds < 8) {
        check_focus_soon();
        return G_SOURCE_REMOVE;
    }
    focus_check_rounds = 0;
    /* A manager that hides the window after it has moved the focus may
     * send the hiding a while later on a loaded machine (xfwm4, on two busy
     * cores): look once more then, before bringing it back. */
    if (focused_blocked() && !focus_second_look)
        focus_second_look = g_timeout_add(FOCUS_SECOND_LOOK_MS, second_look, NULL);
    return G_SOURCE_REMOVE;
}

static gboolean second_look(gpointer data)
{
    (void)data;
    FmuxWindow *w = focused_blocked();
    if (w)
        bring_back_blocker(w, 1);
    focus_second_look = 0;
    return G_SOURCE_REMOVE;
}

static void check_focus_soon(void)
{
    if (!focus_check)
        focus_check = g_idle_add(check_focus, NULL);
}

static void event_filter(GdkEvent *event, gpointer data)
{
    (void)data;
    if (event->type == GDK_WINDOW_STATE) {
        gtk_main_do_event(event);
        if ((event->window_state.changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
            !(event->window_state.new_window_state & GDK_WINDOW_STATE_ICONIFIED))
            check_focus_soon();
        return;
    }
    FmuxWindow *w = our_window_of(event->any.window);
    if (w) {
        switch (event->type) {
        case GDK_DELETE:
            /* Never to GTK: its default destroys the window, and while any
             * grab is active gtkmain.c drops delete events of other windows. */
            fmux__callbacks.close_request(w->data);
            return;
        case GDK_BUTTON_PRESS:
            /* A click brings back what blocks the window, restored if
             * minimized: presenting asks the manager to activate it. */
            if (w->blocked) {
                bring_back_blocker(w, 0);
                return;
            }
            break;
        case GDK_FOCUS_CHANGE:
            gtk_main_do_event(event);
            if (w->blocked && event->focus_change.in)
                check_focus_soon();
            return;
        default:
            if (w->blocked && is_input_event(event->type))
                return;
            break;
        }
    }
    gtk_main_do_event(event);
}

/* Keys go through gtk_main_do_event like any GTK program's, so that the
 * accessibility bridge's key listener (a screen reader's commands) hears
 * them first: gtkmain.c (gtk_invoke_key_snoopers) runs it before any key
 * snooper and stops there when an assistive technology consumed the key.
 * This snooper comes next and ends GTK's part for our windows: focus moves
 * and activation are the class library's, a blocked window's keys do
 * nothing (never redirected to the dialog that holds GTK's grab), and
 * releases mean nothing to the class library. Dialogs keep GTK's own. */
static gint key_after_accessibility(GtkWidget *grab_widget, GdkEventKey *event, gpointer data)
{
    (void)grab_widget;
    (void)data;
    FmuxWindow *w = our_window_of(event->window);
    if (!w)
        return FALSE;
    if (event->type != GDK_KEY_PRESS || w->blocked)
        return TRUE;
    /* gtkmain.c makes focus visible on a window's first key event, after
     * the snoopers: do the same here. */
    if (w->window && !gtk_window_get_focus_visible(GTK_WINDOW(w->window))) {
        GtkPolicyType visible_focus = GTK_POLICY_AUTOMATIC;
        g_object_get(gtk_widget_get_settings(w->window), "gtk-visible-focus", &visible_focus, NULL);
        if (visible_focus != GTK_POLICY_NEVER)
            gtk_window_set_focus_visible(GTK_WINDOW(w->window), TRUE);
    }
    fmux__callbacks.key_pressed(w->data, map_key(event->keyval), map_modifiers(event->state, event->keyval));
    return TRUE;
}

void fmux__install_event_handlers(void)
{
    gdk_event_handler_set(event_filter, NULL, NULL);
    /* Deprecated as a way for widgets to handle keys; here it is the one
     * place between GTK's accessibility listeners and its widgets. */
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_key_snooper_install(key_after_accessibility, NULL);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void fmux__loop_run(void)
{
    if (fmux__started)
        gtk_main();
}

void fmux__loop_quit(void)
{
    if (fmux__started && gtk_main_level() > 0)
        gtk_main_quit();
}
