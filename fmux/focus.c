/* Focus reports to the class library: which control of a window has the
 * keyboard focus, each change told once. */
#include "fmux_private.h"

void fmux__report_focus(FmuxWindow *w)
{
    if (!w->window || w->showing)
        return;
    GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(w->window));
    FmuxControl *c = focus ? g_object_get_qdata(G_OBJECT(focus), fmux__q_control) : NULL;
    if (c == w->reported_focus)
        return;
    w->reported_focus = c;
    fmux__callbacks.focus_changed(w->data, c ? c->data : NULL);
}

void fmux__on_set_focus(GtkWindow *window, GtkWidget *widget, gpointer user_data)
{
    (void)window;
    (void)widget;
    fmux__report_focus(user_data);
}
