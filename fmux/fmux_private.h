/* The native layer's private map: the types its files share and what each
 * file offers the others. Names: fmux_* is exported, fmux__* is shared
 * between these files, anything else is static to its file. */
#ifndef FMUX_PRIVATE_H
#define FMUX_PRIVATE_H

#include "fmux.h"

#include <gtk/gtk.h>

#define FMUX_EXPORT __attribute__((visibility("default")))

struct FmuxWindow {
    GtkWidget *window; /* NULL once destroyed */
    GtkWidget *content;
    void *data;
    GPtrArray *controls; /* FmuxControl*, owned */
    int resizable;
    int close_box, minimize_box, maximize_box;
    int blocked;         /* by a modal window or a dialog: no input */
    int modal_hint;      /* shown modally: the desktop is told */
    FmuxWindow *modal;   /* what blocks it; NULL: the running dialog */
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

/* api.c: start-up and the function table */
extern FmuxCallbacks fmux__callbacks;
extern int fmux__started;
extern GQuark fmux__q_window;  /* GtkWindow -> FmuxWindow */
extern GQuark fmux__q_control; /* control widget -> FmuxControl */
/* Sets the message get_error returns; returns FMUX_ERROR. */
FmuxResult fmux__fail(const char *format, ...) G_GNUC_PRINTF(1, 2);

/* box.c: the client area, children at absolute rectangles, requests 0 x 0 */
GtkWidget *fmux__box_new(FmuxWindow *owner);
/* Tears down: no more resize reports to the owner. */
void fmux__box_forget_owner(GtkWidget *box);
/* The last allocated size; 0 before the first allocation. */
int fmux__box_allocated_size(GtkWidget *box, int *width, int *height);
/* Places the children again (at once when inside the allocation). */
void fmux__box_relayout(GtkWidget *box);

/* events.c: the event filter in front of GTK, keys, focus reports */
void fmux__event_filter(GdkEvent *event, gpointer data);
/* Keys of our windows to the class library, after GTK's accessibility
 * listeners. */
void fmux__install_key_snooper(void);
void fmux__report_focus(FmuxWindow *w);
void fmux__on_set_focus(GtkWindow *window, GtkWidget *widget, gpointer user_data);

/* window.c: top-level windows, hints, fixed size, placement, monitors */
void fmux__present_now(GtkWidget *toplevel);
/* Whether a window manager moves the focus (it gives it back when a
 * transient window goes); where none runs, this layer must. */
int fmux__window_manager_focuses(GtkWidget *toplevel);
int fmux__monitor_count(void);
FmuxResult fmux__monitor_get(int index, FmuxMonitor *out);
FmuxResult fmux__window_create(const FmuxWindowOptions *options, void *window_data, FmuxWindow **out);
void fmux__window_destroy(FmuxWindow *w);
void fmux__window_move(FmuxWindow *w, int x, int y);
void fmux__window_get_position(FmuxWindow *w, int *x, int *y);
void fmux__window_get_client_size(FmuxWindow *w, int *width, int *height);
void fmux__window_show(FmuxWindow *w);
void fmux__window_hide(FmuxWindow *w);
void fmux__window_present(FmuxWindow *w);
int fmux__window_is_active(FmuxWindow *w);
void fmux__window_set_blocked(FmuxWindow *w, int blocked, FmuxWindow *modal);
void fmux__window_set_modal(FmuxWindow *w, int modal);
/* A blocked window was activated or clicked: brings what blocks it back. */
void fmux__window_bring_back_modal(FmuxWindow *w);

/* controls.c: buttons and labels */
FmuxResult fmux__button_create(FmuxWindow *w, const FmuxTextOptions *text, void *control_data, FmuxControl **out);
FmuxResult fmux__label_create(FmuxWindow *w, const FmuxTextOptions *text, void *control_data, FmuxControl **out);
void fmux__control_set_bounds(FmuxControl *c, double x, double y, double width, double height);
void fmux__window_set_focus(FmuxWindow *w, FmuxControl *c);

/* dialogs.c: the open-file dialog and message boxes */
FmuxResult fmux__open_file_dialog(FmuxWindow *parent, const FmuxOpenOptions *options, char **path, size_t *length);
FmuxResult fmux__message_box(FmuxWindow *parent, int kind, const char *title, const char *text, size_t length);
/* Brings the innermost running dialog or box to the front; 0 when none runs. */
int fmux__present_running_dialog(void);

/* workarounds.c: answers to GTK's own faults */
void fmux__install_workarounds(void);

#endif
