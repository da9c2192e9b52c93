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

static void fmux_box_add(GtkContainer *container, GtkWidget *child)
{
    FmuxBox *box = FMUX_BOX(container);
    keep_left_to_right(child, NULL);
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

static void fmux_box_size_allocate(GtkWidget *widget, GtkAllocation *allocation)
{
    FmuxBox *box = FMUX_BOX(widget);
    gtk_widget_set_allocation(widget, allocation);

    box->in_allocate = 1;
    if (allocation->width != box->last_width || allocation->height != box->last_height) {
        box->last_width = allocation->width;
        box->last_height = allocation->height;
        FmuxWindow *w = box->owner;
        if (w && w->window && fmux__callbacks.client_resized)
            fmux__callbacks.client_resized(w->data, allocation->width, allocation->height);
    }

    for (GList *l = box->children; l; l = l->next) {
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
    box->in_allocate = 0;
}

/* Sizes are the layout's whatever the text size: text too large for its
 * box (a bigger font, a higher resolution) is cut at the box's edges
 * instead of running over its neighbours or out of the client area. Where
 * a label's box overlaps a button's (the layout puts "Left" and "Right"
 * partly over the buttons), the button is drawn whole and the label gives
 * way; labels may overlap each other, as markers do in a small window. */
static gboolean fmux_box_draw(GtkWidget *widget, cairo_t *cr)
{
    FmuxBox *box = FMUX_BOX(widget);
    GtkAllocation origin;
    gtk_widget_get_allocation(widget, &origin);
    for (GList *l = box->children; l; l = l->next) {
        GtkWidget *child = l->data;
        if (!gtk_widget_is_drawable(child))
            continue;
        GtkAllocation a;
        gtk_widget_get_allocation(child, &a);
        cairo_region_t *own = cairo_region_create_rectangle(
            &(cairo_rectangle_int_t){a.x - origin.x, a.y - origin.y, a.width, a.height});
        for (GList *o = box->children; o && GTK_IS_LABEL(child); o = o->next) {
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

static void fmux_box_class_init(FmuxBoxClass *klass)
{
    GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
    GtkContainerClass *container_class = GTK_CONTAINER_CLASS(klass);
    widget_class->get_preferred_width = fmux_box_get_preferred_width;
    widget_class->get_preferred_height = fmux_box_get_preferred_height;
    widget_class->size_allocate = fmux_box_size_allocate;
    widget_class->draw = fmux_box_draw;
    container_class->add = fmux_box_add;
    container_class->remove = fmux_box_remove;
    container_class->forall = fmux_box_forall;
    container_class->child_type = fmux_box_child_type;
    gtk_widget_class_set_css_name(widget_class, "fmx-client");
}

GtkWidget *fmux__box_new(FmuxWindow *owner)
{
    GtkWidget *box = g_object_new(fmux_box_get_type(), NULL);
    FMUX_BOX(box)->owner = owner;
    return box;
}

void fmux__box_forget_owner(GtkWidget *box)
{
    FMUX_BOX(box)->owner = NULL;
}

void fmux__box_relayout(GtkWidget *box)
{
    /* Inside the allocation the box is about to place the children anyway. */
    if (!FMUX_BOX(box)->in_allocate)
        gtk_widget_queue_allocate(box);
}
