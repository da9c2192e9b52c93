/* Controls in a window's client area: buttons and labels. */
#include "fmux_private.h"

static void on_button_clicked(GtkButton *button, gpointer user_data)
{
    (void)button;
    FmuxControl *c = user_data;
    if (fmux__callbacks.clicked)
        fmux__callbacks.clicked(c->data);
}

static FmuxControl *add_control(FmuxWindow *w, GtkWidget *widget, void *control_data)
{
    FmuxControl *c = g_new0(FmuxControl, 1);
    c->widget = widget;
    c->window = w;
    c->data = control_data;
    g_object_set_qdata(G_OBJECT(widget), fmux__q_control, c);
    g_ptr_array_add(w->controls, c);
    /* Shown once it has a place (control_set_bounds): allocating a button
     * 0 x 0 makes GTK warn about negative content sizes. */
    gtk_container_add(GTK_CONTAINER(w->content), widget);
    return c;
}

FmuxControl *fmux__button_create(FmuxWindow *w, const char *text, void *control_data)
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

FmuxControl *fmux__label_create(FmuxWindow *w, const char *text, int horz_align, void *control_data)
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

void fmux__control_set_bounds(FmuxControl *c, double x, double y, double width, double height)
{
    if (!c || !c->window || !c->window->content)
        return;
    c->x = x;
    c->y = y;
    c->width = width;
    c->height = height;
    c->has_bounds = 1;
    if (!gtk_widget_get_visible(c->widget)) {
        gtk_widget_show(c->widget);
        return; /* showing queues the resize */
    }
    fmux__box_relayout(c->window->content);
}

void fmux__window_set_focus(FmuxWindow *w, FmuxControl *c)
{
    if (!w || !w->window)
        return;
    if (!c) {
        gtk_window_set_focus(GTK_WINDOW(w->window), NULL);
    } else if (c->window == w && c->widget) {
        gtk_widget_grab_focus(c->widget);
    }
}
