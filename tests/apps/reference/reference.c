/* The reference: the program's three windows as a plain GTK 3 program makes
 * them, with nothing of our class library or native layer. What a window
 * manager does to these windows is what it does to any GTK program; the
 * tests compare the program against it before calling a behaviour the
 * desktop's.
 *
 * The numbers come from the form descriptions (forms_header.py generates
 * forms.h from them with the tests' own reader). Each window is placed
 * once, before its first showing, where the program places it: centred on
 * the desktop, then moved into the work area of the monitor nearest to that
 * centre. The other two windows are transient for the main window and
 * modal (gtk_window_set_modal), and a fixed-size window carries only the
 * hints gtk_window_set_resizable(FALSE) gives it. */
#include <gtk/gtk.h>
#include <math.h>

typedef struct {
    const char *cls, *name, *text, *on_click;
    double x, y, width, height;
    float xalign;
} Control;

typedef struct {
    const char *name, *caption;
    int client_width, client_height;
    int resizable;
    const Control *controls;
    int control_count;
} Form;

#include "forms.h"

/* What the main window's click handlers show, by handler. */
static const struct {
    const char *handler, *form;
} shows[] = {
    {"Button1Click", "Form_Sizeable"},
    {"Button2Click", "Form_Non_Sizeable"},
};

/* The layout's buttons (22 px) and labels (17 px) are smaller than the
 * theme's minimum sizes: without this GTK would grow them past their boxes. */
static const char style[] = ".reference { font-size: 9pt; }\n"
                            ".reference button { min-height: 0; min-width: 0; padding: 1px 6px; }\n"
                            ".reference label { min-height: 0; min-width: 0; }\n";

typedef struct {
    const Form *form;
    GtkWidget *window;
    int placed;
} Window;

static Window windows[G_N_ELEMENTS(forms)];

static Window *window_named(const char *name)
{
    for (size_t i = 0; i < G_N_ELEMENTS(windows); i++)
        if (g_strcmp0(windows[i].form->name, name) == 0)
            return &windows[i];
    return NULL;
}

static void centre_of(const GdkRectangle *r, int *x, int *y)
{
    /* C's division truncates toward zero, as the placement rule asks. */
    *x = r->x + r->width / 2;
    *y = r->y + r->height / 2;
}

/* The top-left of a width x height window centred on the desktop, then
 * moved into the work area of the monitor whose work area's centre lies
 * nearest (the first of equals). */
static void desktop_centre(int width, int height, int *left, int *top)
{
    GdkDisplay *display = gdk_display_get_default();
    int count = gdk_display_get_n_monitors(display);
    *left = *top = 0;
    if (count == 0)
        return;
    GdkRectangle desktop;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, 0), &desktop);
    for (int i = 1; i < count; i++) {
        GdkRectangle bounds;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &bounds);
        gdk_rectangle_union(&desktop, &bounds, &desktop);
    }
    int cx, cy;
    centre_of(&desktop, &cx, &cy);
    GdkRectangle work = {0};
    long long best = -1;
    for (int i = 0; i < count; i++) {
        GdkRectangle area;
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        int wx, wy;
        centre_of(&area, &wx, &wy);
        long long dx = (long long)wx - cx, dy = (long long)wy - cy;
        if (best < 0 || dx * dx + dy * dy < best) {
            best = dx * dx + dy * dy;
            work = area;
        }
    }
    int x = cx - width / 2, y = cy - height / 2;
    if (y < work.y)
        y = work.y;
    if (y + height > work.y + work.height)
        y = work.y + work.height - height;
    if (x < work.x)
        x = work.x;
    if (x + width > work.x + work.width)
        x = work.x + work.width - width;
    *left = x;
    *top = y;
}

/* Placed at the first showing only. A user position as well as GTK's
 * program position, as the program asks: some managers place windows
 * themselves unless the user "chose" the spot. */
static void show(Window *w)
{
    if (!w->placed) {
        w->placed = 1;
        int x, y;
        desktop_centre(w->form->client_width, w->form->client_height, &x, &y);
        GdkGeometry unused = {0};
        gtk_window_set_geometry_hints(GTK_WINDOW(w->window), NULL, &unused, GDK_HINT_USER_POS);
        gtk_window_move(GTK_WINDOW(w->window), x, y);
    }
    gtk_window_present(GTK_WINDOW(w->window));
}

static void on_clicked(GtkButton *button, gpointer user_data)
{
    (void)button;
    const char *handler = user_data;
    for (size_t i = 0; i < G_N_ELEMENTS(shows); i++)
        if (g_strcmp0(shows[i].handler, handler) == 0)
            show(window_named(shows[i].form));
}

/* "Open...": GTK's own file chooser, then the chosen path in a message box. */
static void on_open_clicked(GtkButton *button, gpointer user_data)
{
    (void)user_data;
    GtkWindow *parent = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(button)));
    GtkWidget *chooser = gtk_file_chooser_dialog_new("", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                     GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, NULL);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    char *path = NULL;
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT)
        path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    gtk_widget_destroy(chooser);
    if (!path)
        return;
    char *shown = g_filename_display_name(path);
    GtkWidget *box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", shown);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    g_free(shown);
    g_free(path);
}

/* Edges rounded, not sizes, as the program's client area does. */
static void put(GtkLayout *layout, GtkWidget *child, const Control *c)
{
    int x = (int)lround(c->x), y = (int)lround(c->y);
    gtk_widget_set_size_request(child, (int)lround(c->x + c->width) - x, (int)lround(c->y + c->height) - y);
    gtk_layout_put(layout, child, x, y);
}

static GtkWidget *control_new(const Control *c)
{
    if (g_strcmp0(c->cls, "TButton") == 0) {
        GtkWidget *button = gtk_button_new_with_label(c->text);
        if (g_strcmp0(c->on_click, "Button_OpenClick") == 0)
            g_signal_connect(button, "clicked", G_CALLBACK(on_open_clicked), NULL);
        else if (c->on_click)
            g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), (gpointer)c->on_click);
        return button;
    }
    GtkWidget *label = gtk_label_new(c->text);
    gtk_label_set_xalign(GTK_LABEL(label), c->xalign);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    return label;
}

static GtkWidget *window_new(const Form *form, GtkWindow *main_window)
{
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), form->caption);
    gtk_style_context_add_class(gtk_widget_get_style_context(window), "reference");
    gtk_window_set_default_size(GTK_WINDOW(window), form->client_width, form->client_height);
    gtk_window_set_resizable(GTK_WINDOW(window), form->resizable);
    /* Asks for no size: the window's size is its default size. */
    GtkWidget *layout = gtk_layout_new(NULL, NULL);
    for (int i = 0; i < form->control_count; i++)
        put(GTK_LAYOUT(layout), control_new(&form->controls[i]), &form->controls[i]);
    gtk_container_add(GTK_CONTAINER(window), layout);
    gtk_widget_show_all(layout);
    if (main_window) {
        gtk_window_set_transient_for(GTK_WINDOW(window), main_window);
        gtk_window_set_modal(GTK_WINDOW(window), TRUE);
        g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), NULL);
    } else {
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    }
    return window;
}

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    GtkCssProvider *provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, style, -1, NULL);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);

    /* The first form description is the main window's. */
    for (size_t i = 0; i < G_N_ELEMENTS(forms); i++) {
        windows[i].form = &forms[i];
        windows[i].window = window_new(&forms[i], i == 0 ? NULL : GTK_WINDOW(windows[0].window));
    }
    show(&windows[0]);
    gtk_main();
    return 0;
}
