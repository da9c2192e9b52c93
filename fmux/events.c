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

static void event_filter(GdkEvent *event, gpointer data)
{
    (void)data;
    FmuxWindow *w = our_window_of(event->any.window);
    if (w) {
        switch (event->type) {
        case GDK_DELETE:
            /* Never to GTK: its default destroys the window, and while any
             * grab is active gtkmain.c drops delete events of other windows. */
            fmux__callbacks.close_request(w->data);
            return;
        case GDK_BUTTON_PRESS:
            /* Only a click brings back what blocks the window (restored if
             * minimized: presenting asks the manager to activate it). The
             * focus a manager moves here, on its own or for a pager, leaves
             * the blocking window as the user left it, as it does for
             * GTK's own modal windows. */
            if (w->blocked) {
                GtkWidget *blocker = fmux__blocker_of(w);
                if (blocker)
                    fmux__present_now(blocker);
                return;
            }
            break;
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
