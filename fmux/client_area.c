/* The client area: a container without a window of its own that requests
 * 0 x 0 (so the window can shrink to its minimum size hint), puts each
 * child at the rectangle the class library gave it and keeps each child's
 * drawing inside that rectangle. */
#include "fmux_private.h"

#include <math.h>

typedef struct {
    GtkContainer parent;
    GList *children; /* creation order */
    FmuxWindow *owner;
    int in_allocate;
    int last_width, last_height;
} FmuxClientArea;

typedef struct {
    GtkContainerClass parent_class;
} FmuxClientAreaClass;

static GType fmux_client_area_get_type(void);
G_DEFINE_TYPE(FmuxClientArea, fmux_client_area, GTK_TYPE_CONTAINER)

#define FMUX_CLIENT_AREA(o) (G_TYPE_CHECK_INSTANCE_CAST((o), fmux_client_area_get_type(), FmuxClientArea))

static void fmux_client_area_init(FmuxClientArea *area)
{
    gtk_widget_set_has_window(GTK_WIDGET(area), FALSE);
    area->last_width = -1;
    area->last_height = -1;
}

/* The form descriptions' places and alignments read left to right in every
 * locale, so nothing in the client area mirrors (in a right-to-left locale
 * GtkLabel would flip its alignment). GTK's own dialogs keep the locale's
 * direction. */
static void keep_left_to_right(GtkWidget *widget, gpointer data)
{
    gtk_widget_set_direction(widget, GTK_TEXT_DIR_LTR);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), keep_left_to_right, data);
}

static void fmux_client_area_add(GtkContainer *container, GtkWidget *child)
{
    FmuxClientArea *area = FMUX_CLIENT_AREA(container);
    keep_left_to_right(child, NULL);
    area->children = g_list_append(area->children, child);
    gtk_widget_set_parent(child, GTK_WIDGET(area));
}

static void fmux_client_area_remove(GtkContainer *container, GtkWidget *child)
{
    FmuxClientArea *area = FMUX_CLIENT_AREA(container);
    GList *link = g_list_find(area->children, child);
    if (!link)
        return;
    gboolean was_visible = gtk_widget_get_visible(child);
    gtk_widget_unparent(child);
    area->children = g_list_delete_link(area->children, link);
    if (was_visible && gtk_widget_get_visible(GTK_WIDGET(area)))
        gtk_widget_queue_resize(GTK_WIDGET(area));
}

static void fmux_client_area_forall(GtkContainer *container, gboolean include_internals, GtkCallback callback,
                            gpointer data)
{
    (void)include_internals;
    FmuxClientArea *area = FMUX_CLIENT_AREA(container);
    /* The callback may remove the current child (destroy). */
    GList *l = area->children;
    while (l) {
        GtkWidget *child = l->data;
        l = l->next;
        callback(child, data);
    }
}

static GType fmux_client_area_child_type(GtkContainer *container)
{
    (void)container;
    return GTK_TYPE_WIDGET;
}

/* The window can shrink to its minimum size hint only if the content asks for nothing. */
static void fmux_client_area_get_preferred_width(GtkWidget *widget, gint *minimum, gint *natural)
{
    (void)widget;
    *minimum = *natural = 0;
}

static void fmux_client_area_get_preferred_height(GtkWidget *widget, gint *minimum, gint *natural)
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

/* A button's caption wider than the button (larger text) ends in an
 * ellipsis inside it; the button keeps its size. Only then: a label that
 * may ellipsize lays its text out again at each measure, the ellipsis
 * shaped apart, which cost 0.7 M instructions before the first frame for
 * captions that fit (bench/README.md). Switching inside the allocation
 * clears the label's sizes, which are measured again before it is placed. */
static void fit_caption(GtkWidget *child, int natural_width, int width)
{
    GtkWidget *caption = GTK_IS_BUTTON(child) ? gtk_bin_get_child(GTK_BIN(child)) : NULL;
    if (caption && GTK_IS_LABEL(caption))
        gtk_label_set_ellipsize(GTK_LABEL(caption), natural_width > width ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
}

static void fmux_client_area_size_allocate(GtkWidget *widget, GtkAllocation *allocation)
{
    FmuxClientArea *area = FMUX_CLIENT_AREA(widget);
    gtk_widget_set_allocation(widget, allocation);

    area->in_allocate = 1;
    if (allocation->width != area->last_width || allocation->height != area->last_height) {
        area->last_width = allocation->width;
        area->last_height = allocation->height;
        FmuxWindow *w = area->owner;
        if (w && w->window)
            fmux__callbacks.client_resized(w->data, allocation->width, allocation->height);
    }

    for (GList *l = area->children; l; l = l->next) {
        GtkWidget *child = l->data;
        if (!gtk_widget_get_visible(child))
            continue;
        FmuxControl *c = g_object_get_qdata(G_OBJECT(child), fmux__q_control);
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
        /* Measured before it is placed, as GTK wants, and at the width it
         * gets: the allocation asks the same again (gtkwidget.c) and finds
         * it cached. At any other width, a label that wraps would lay its
         * text out once more. */
        int minimum_width, natural_width, minimum_height;
        gtk_widget_get_preferred_width(child, &minimum_width, &natural_width);
        fit_caption(child, natural_width, a.width);
        gtk_widget_get_preferred_height_for_width(child, a.width, &minimum_height, NULL);
        gtk_widget_size_allocate(child, &a);
    }
    area->in_allocate = 0;
}

/* Sizes are the layout's whatever the text size: text too large for its
 * rectangle (a bigger font, a higher resolution) is cut at the rectangle's
 * edges instead of running over its neighbours or out of the client area.
 * Where a label's rectangle overlaps a button's (the layout puts "Left" and
 * "Right" partly over the buttons), the button is drawn whole and the label
 * gives way; labels may overlap each other, as markers do in a small
 * window. */
static gboolean fmux_client_area_draw(GtkWidget *widget, cairo_t *cr)
{
    FmuxClientArea *area = FMUX_CLIENT_AREA(widget);
    GtkAllocation origin;
    gtk_widget_get_allocation(widget, &origin);
    for (GList *l = area->children; l; l = l->next) {
        GtkWidget *child = l->data;
        if (!gtk_widget_is_drawable(child))
            continue;
        GtkAllocation a;
        gtk_widget_get_allocation(child, &a);
        cairo_region_t *own = cairo_region_create_rectangle(
            &(cairo_rectangle_int_t){a.x - origin.x, a.y - origin.y, a.width, a.height});
        for (GList *o = area->children; o && GTK_IS_LABEL(child); o = o->next) {
            GtkWidget *other = o->data;
            if (GTK_IS_LABEL(other) || !gtk_widget_is_drawable(other))
                continue;
            GtkAllocation b;
            gtk_widget_get_allocation(other, &b);
            cairo_region_subtract_rectangle(
                own, &(cairo_rectangle_int_t){b.x - origin.x, b.y - origin.y, b.width, b.height});
        }
        cairo_save(cr);
        gdk_cairo_region(cr, own);
        cairo_clip(cr);
        gtk_container_propagate_draw(GTK_CONTAINER(widget), child, cr);
        cairo_restore(cr);
        cairo_region_destroy(own);
    }
    return FALSE;
}

static void fmux_client_area_class_init(FmuxClientAreaClass *klass)
{
    GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
    GtkContainerClass *container_class = GTK_CONTAINER_CLASS(klass);
    widget_class->get_preferred_width = fmux_client_area_get_preferred_width;
    widget_class->get_preferred_height = fmux_client_area_get_preferred_height;
    widget_class->size_allocate = fmux_client_area_size_allocate;
    widget_class->draw = fmux_client_area_draw;
    container_class->add = fmux_client_area_add;
    container_class->remove = fmux_client_area_remove;
    container_class->forall = fmux_client_area_forall;
    container_class->child_type = fmux_client_area_child_type;
    gtk_widget_class_set_css_name(widget_class, "fmx-client");
}

GtkWidget *fmux__client_area_new(FmuxWindow *owner)
{
    GtkWidget *area = g_object_new(fmux_client_area_get_type(), NULL);
    FMUX_CLIENT_AREA(area)->owner = owner;
    return area;
}

void fmux__client_area_forget_owner(GtkWidget *area)
{
    FMUX_CLIENT_AREA(area)->owner = NULL;
}

void fmux__client_area_relayout(GtkWidget *area)
{
    /* Inside the allocation the children are about to be placed anyway. */
    if (!FMUX_CLIENT_AREA(area)->in_allocate)
        gtk_widget_queue_allocate(area);
}
