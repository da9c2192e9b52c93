/* The floor: the main window in plain GTK 3 and nothing else. Seven controls
 * at fixed boxes in a 613 x 257 client area; labels keep their anchors
 * (centre fraction, or distance to the right edge) when the window is resized,
 * so a resize costs the same layout work as in the program. */
#include <gtk/gtk.h>

#define REF_W 613.0
#define REF_H 257.0

typedef struct {
    const char *text;
    int is_button;
    double x, y, w, h;
    int anchor; /* 0: fixed, 1: centre keeps its fraction, 2: right edge kept, centre y fraction */
    float xalign;
} Box;

static const Box boxes[] = {
    {"Show the sizeable form", 1, 48, 112, 225, 22, 0, 0.5f},
    {"Show the non sizeable form", 1, 336, 112, 225, 22, 0, 0.5f},
    {"Open...", 1, 269, 48, 80, 27, 0, 0.5f},
    {"Top", 0, 256, -1.218, 120, 17, 1, 0.5f},
    {"Bottom", 0, 256, 239, 120, 17, 1, 0.5f},
    {"Right", 0, 480, 115, 129, 17, 2, 1.0f},
    {"Left", 0, 0, 115, 120, 17, 1, 0.0f},
};
#define N_BOXES (sizeof boxes / sizeof boxes[0])

static GtkWidget *widgets[N_BOXES];

static double centred(double pos, double size, double ref, double now)
{
    return (pos + size / 2) * now / ref - size / 2;
}

/* A GtkFixed whose allocation places the children by their anchors, in one
 * pass: moving children from a size-allocate handler would queue a second
 * layout for every resize. */
typedef GtkFixed FloorBox;
typedef GtkFixedClass FloorBoxClass;
G_DEFINE_TYPE(FloorBox, floor_box, GTK_TYPE_FIXED)

static void floor_box_size_allocate(GtkWidget *widget, GtkAllocation *allocation)
{
    gtk_widget_set_allocation(widget, allocation);
    for (size_t i = 0; i < N_BOXES; ++i) {
        const Box *b = &boxes[i];
        double x = b->x, y = b->y;
        if (b->anchor == 1) {
            x = centred(b->x, b->w, REF_W, allocation->width);
            y = centred(b->y, b->h, REF_H, allocation->height);
        } else if (b->anchor == 2) {
            x = b->x + (allocation->width - REF_W);
            y = centred(b->y, b->h, REF_H, allocation->height);
        }
        int min_w, min_h;
        gtk_widget_get_preferred_width(widgets[i], &min_w, NULL);
        gtk_widget_get_preferred_height(widgets[i], &min_h, NULL);
        GtkAllocation a = {allocation->x + (int)(x < 0 ? x - 0.5 : x + 0.5), allocation->y + (int)(y < 0 ? y - 0.5 : y + 0.5),
                           (int)b->w > min_w ? (int)b->w : min_w, (int)b->h > min_h ? (int)b->h : min_h};
        gtk_widget_size_allocate(widgets[i], &a);
    }
}

static void floor_box_get_preferred_size(GtkWidget *widget, gint *minimum, gint *natural)
{
    (void)widget;
    *minimum = *natural = 1;
}

static void floor_box_class_init(FloorBoxClass *klass)
{
    GtkWidgetClass *wc = GTK_WIDGET_CLASS(klass);
    wc->size_allocate = floor_box_size_allocate;
    wc->get_preferred_width = floor_box_get_preferred_size;
    wc->get_preferred_height = floor_box_get_preferred_size;
}

static void floor_box_init(FloorBox *self)
{
    (void)self;
}

/* Adwaita's buttons want ~34 px; the boxes are 22 and 27 px high. */
static const char css[] =
    "window { font-size: 9pt; }"
    "button { min-height: 0; min-width: 0; padding: 1px 6px; }"
    "label { min-height: 0; min-width: 0; padding: 0; }";

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);

    GtkCssProvider *provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, NULL);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "MainForm");
    gtk_window_set_default_size(GTK_WINDOW(window), 613, 257);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget *box = g_object_new(floor_box_get_type(), NULL);
    for (size_t i = 0; i < N_BOXES; ++i) {
        GtkWidget *w;
        if (boxes[i].is_button) {
            w = gtk_button_new_with_label(boxes[i].text);
        } else {
            w = gtk_label_new(boxes[i].text);
            gtk_label_set_xalign(GTK_LABEL(w), boxes[i].xalign);
        }
        widgets[i] = w;
        gtk_fixed_put(GTK_FIXED(box), w, (int)boxes[i].x, (int)boxes[i].y);
    }
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
