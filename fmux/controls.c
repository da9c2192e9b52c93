/* Controls in a window's client area: buttons and labels. */
#include "fmux_private.h"

/* Input from the accessibility bus (the "click" action) passes no event
 * filter: a blocked window drops it here. */
static void on_button_clicked(GtkButton *button, gpointer user_data)
{
    (void)button;
    FmuxControl *c = user_data;
    if (!c->window->blocked)
        fmux__callbacks.clicked(c->data);
}

static float align_fraction(int align)
{
    return align == FMUX_ALIGN_CENTER ? 0.5f : align == FMUX_ALIGN_TRAILING ? 1.0f : 0.0f;
}

/* Leading is left: the client area keeps its widgets left to right (client_area.c). */
static void set_text(GtkLabel *label, const FmuxTextOptions *t)
{
    gtk_label_set_text(label, t->text ? t->text : "");
    gtk_label_set_xalign(label, align_fraction(t->horz_align));
    gtk_label_set_yalign(label, align_fraction(t->vert_align));
    gtk_label_set_justify(label, t->horz_align == FMUX_ALIGN_CENTER     ? GTK_JUSTIFY_CENTER
                                 : t->horz_align == FMUX_ALIGN_TRAILING ? GTK_JUSTIFY_RIGHT
                                                                        : GTK_JUSTIFY_LEFT);
    gtk_label_set_line_wrap(label, t->word_wrap != 0);
}

static FmuxResult add_control(FmuxWindow *w, GtkWidget *widget, void *control_data, FmuxControl **out)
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
    *out = c;
    return FMUX_OK;
}

#define CHECK_CREATE_ARGS(w, t, out)                                                   \
    G_STMT_START                                                                       \
    {                                                                                  \
        g_return_val_if_fail((out) != NULL, fmux__fail("no place for the control"));   \
        *(out) = NULL;                                                                 \
        g_return_val_if_fail((w) != NULL, fmux__fail("no window for the control"));    \
        g_return_val_if_fail((t) != NULL, fmux__fail("no text options were given"));   \
        if (!(w)->window)                                                              \
            return fmux__fail("the control's window is gone");                         \
    }                                                                                  \
    G_STMT_END

FmuxResult fmux__button_create(FmuxWindow *w, const FmuxTextOptions *t, void *control_data, FmuxControl **out)
{
    CHECK_CREATE_ARGS(w, t, out);
    GtkWidget *b = gtk_button_new_with_label("");
    /* Where the caption is wider than the button, the client area ends it
     * in an ellipsis (client_area.c). */
    set_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(b))), t);
    gtk_widget_set_can_focus(b, TRUE);
    gtk_widget_set_focus_on_click(b, TRUE);
    FmuxResult result = add_control(w, b, control_data, out);
    g_signal_connect(b, "clicked", G_CALLBACK(on_button_clicked), *out);
    return result;
}

FmuxResult fmux__label_create(FmuxWindow *w, const FmuxTextOptions *t, void *control_data, FmuxControl **out)
{
    CHECK_CREATE_ARGS(w, t, out);
    GtkWidget *l = gtk_label_new("");
    set_text(GTK_LABEL(l), t);
    gtk_label_set_selectable(GTK_LABEL(l), FALSE);
    gtk_widget_set_can_focus(l, FALSE);
    return add_control(w, l, control_data, out);
}

void fmux__control_set_bounds(FmuxControl *c, double x, double y, double width, double height)
{
    g_return_if_fail(c != NULL);
    if (!c->window->content)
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
    fmux__client_area_relayout(c->window->content);
}

void fmux__window_set_focus(FmuxWindow *w, FmuxControl *c)
{
    g_return_if_fail(w != NULL);
    g_return_if_fail(c == NULL || c->window == w);
    if (!w->window)
        return;
    if (!c)
        gtk_window_set_focus(GTK_WINDOW(w->window), NULL);
    else
        gtk_widget_grab_focus(c->widget);
}
