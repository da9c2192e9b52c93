/* The native layer's private map: each file with its one job, the files
 * whose functions or state it uses, and below, what each file offers the
 * others. Names: fmux_* is exported, fmux__* is shared between these files,
 * anything else is static to its file.
 *
 * fmux.h is the ABI, the one header the class library sees; this file is
 * the map, included by every file below.
 *
 * Uses go one way, never round: api.c, at the top, starts the layer and
 * fills the table from the others; state.c, at the bottom, holds what they
 * all share and uses none. (tests/unit/one_way.py checks these entries
 * against the built objects.)
 *
 *   api.c          the layer's start and its function table
 *                  -> controls.c dialogs.c events.c modality.c state.c window.c workarounds.c
 *   dialogs.c      the open-file dialog and message boxes
 *                  -> modality.c state.c window.c workarounds.c
 *   events.c       the main loop, the event filter in front of GTK, keys
 *                  -> modality.c state.c window.c
 *   controls.c     buttons and labels
 *                  -> client_area.c state.c
 *   window.c       top-level windows: hints, fixed size, placement, showing; monitors; the icon
 *                  -> client_area.c focus.c state.c
 *   client_area.c  the client area, the container that places the controls
 *                  -> state.c
 *   focus.c        focus reports to the class library
 *                  -> state.c
 *   workarounds.c  answers to GTK's own faults
 *                  -> state.c
 *   modality.c     what blocks whom, and the dialogs running
 *                  -> -
 *   state.c        what every file shares: callbacks, started, quarks, the error setter
 *                  -> -
 */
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
    int blocked;            /* no input: modality.c's */
    FmuxWindow *blocked_by; /* the window that blocks it, NULL for the
                               running dialog: modality.c's */
    int modal_hint;         /* this one is shown modally: the desktop is told */
    int showing;         /* inside window_show: focus reports held back */
    FmuxControl *reported_focus;
    GdkGeometry geometry;
    GdkWindowHints hints;
    int have_saved_size; /* the client size remembered at hide */
    int saved_w, saved_h;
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

/* state.c: what every file shares; calls no other file */
/* The callbacks into the class library: never NULL, a do-nothing default
 * for each one not given. */
extern FmuxCallbacks fmux__callbacks;
extern int fmux__started;
extern GQuark fmux__q_window;  /* GtkWindow -> FmuxWindow */
extern GQuark fmux__q_control; /* control widget -> FmuxControl */
/* At the start: the callbacks given over the defaults, the quarks. */
void fmux__state_init(const FmuxCallbacks *given);
/* Sets the message get_error returns; returns FMUX_ERROR. */
FmuxResult fmux__fail(const char *format, ...) G_GNUC_PRINTF(1, 2);
/* The message of the last failure; "" before any. */
const char *fmux__last_error(void);
/* Frees a string this layer handed over. */
void fmux__free_string(char *s);

/* client_area.c: the client area, children at absolute rectangles, each
 * drawn inside its own (a button's caption wider than it ellipsized) and
 * left to right in every locale; requests 0 x 0 */
GtkWidget *fmux__client_area_new(FmuxWindow *owner);
/* Tears down: no more resize reports to the owner. */
void fmux__client_area_forget_owner(GtkWidget *area);
/* Places the children again (at once when inside the allocation). */
void fmux__client_area_relayout(GtkWidget *area);

/* modality.c: what blocks whom */
void fmux__window_set_blocked(FmuxWindow *w, int blocked, FmuxWindow *blocked_by);
/* A dialog or box starts or ends its nested loop. */
void fmux__dialog_started(GtkWidget *dialog);
void fmux__dialog_ended(GtkWidget *dialog);
/* The innermost running dialog or box; NULL when none runs. */
GtkWidget *fmux__innermost_dialog(void);
/* The top-level to bring back when the window is clicked: the window that
 * blocks it (NULL while that is hidden) or, blocked by a dialog or box, the
 * innermost one running; NULL when the window is not blocked. */
GtkWidget *fmux__blocker_of(const FmuxWindow *w);

/* focus.c: focus reports to the class library */
void fmux__report_focus(FmuxWindow *w);
void fmux__on_set_focus(GtkWindow *window, GtkWidget *widget, gpointer user_data);

/* events.c: the main loop, the event filter in front of GTK, keys */
/* The filter, and keys of our windows to the class library after GTK's
 * accessibility listeners. */
void fmux__install_event_handlers(void);
/* Runs a (possibly nested) main loop; ends the innermost one. */
void fmux__loop_run(void);
void fmux__loop_quit(void);

/* window.c: top-level windows, hints, fixed size, placement, monitors, the
 * program's icon */
void fmux__present_now(GtkWidget *toplevel);
/* Whether the user can see the window: shown, not minimized, on the
 * workspace shown. */
int fmux__window_seen(GtkWidget *toplevel);
/* Whether a window manager moves the focus (it gives it back when a
 * transient window goes); where none runs, this layer must. */
int fmux__window_manager_focuses(GtkWidget *toplevel);
int fmux__monitor_count(void);
FmuxResult fmux__monitor_get(int index, FmuxMonitor *out);
FmuxResult fmux__window_create(const FmuxWindowOptions *options, void *window_data, FmuxWindow **out);
void fmux__window_destroy(FmuxWindow *w);
void fmux__window_move(FmuxWindow *w, int x, int y);
void fmux__window_show(FmuxWindow *w);
void fmux__window_hide(FmuxWindow *w);
void fmux__window_present(FmuxWindow *w);
int fmux__window_is_active(FmuxWindow *w);
void fmux__window_set_modal(FmuxWindow *w, int modal);

/* controls.c: buttons and labels */
FmuxResult fmux__button_create(FmuxWindow *w, const FmuxTextOptions *text, void *control_data, FmuxControl **out);
FmuxResult fmux__label_create(FmuxWindow *w, const FmuxTextOptions *text, void *control_data, FmuxControl **out);
void fmux__control_set_bounds(FmuxControl *c, double x, double y, double width, double height);
void fmux__window_set_focus(FmuxWindow *w, FmuxControl *c);

/* dialogs.c: the open-file dialog and message boxes */
FmuxResult fmux__open_file_dialog(FmuxWindow *parent, const FmuxOpenOptions *options, char **path, size_t *length);
FmuxResult fmux__message_box(FmuxWindow *parent, int kind, const char *title, const char *text, size_t length);

/* workarounds.c: answers to GTK's own faults */
void fmux__install_workarounds(void);
/* Before a dialog or box is made: its accessibles answer "defunct" once gone. */
void fmux__make_stale_accessibles_defunct(void);

#endif
