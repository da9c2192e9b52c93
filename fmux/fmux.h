/* fmux: the native layer of the class library, over GTK 3 on X11.
 *
 * The library exports one symbol, fmux_get_api, which returns a table of
 * function pointers for the ABI version asked for (NULL when it cannot serve
 * it). Handles are opaque. Strings are UTF-8, except file names, which pass
 * as the file system's bytes with their length. Nothing here aborts or
 * throws.
 *
 * Everything runs on the thread that called init. Events come back through
 * the callbacks given to init, each with the caller's own pointer for the
 * window or control ("data").
 *
 * Who owns what crosses (each call below says which of these applies):
 * - read during the call: options, texts and callback tables are read, and
 *   copied where needed, before the call returns; the caller may free or
 *   change them then.
 * - kept: "data" pointers are kept and handed back in callbacks, never
 *   read; the caller owns what they point to.
 * - handed over: a window made by window_create belongs to the caller until
 *   window_destroy; a control belongs to its window and goes with it; a
 *   string returned through a char ** belongs to the caller, who frees it
 *   with free_string.
 * - lent: get_error's message and the table fmux_get_api returns stay the
 *   layer's; never freed by the caller.
 */
#ifndef FMUX_H
#define FMUX_H

#include <stddef.h>
#include <stdint.h>

/* Every call that can fail returns an FmuxResult; on FMUX_ERROR the reason
 * is a one-line message that get_error returns until the next failing call.
 * A caller's mistake (a NULL handle) is reported as a GLib critical, as GTK
 * reports its own, and the call does nothing.
 *
 * A result is compared with the value meant, never tested as a truth value
 * (FMUX_ERROR would count as true). C++ sees a scoped enumeration of the same
 * size and values, so that the compiler refuses `if (!call())` and a result
 * left unread. */
#ifdef __cplusplus
enum class [[nodiscard]] FmuxResult : int { Error = -1, Cancel = 0, Ok = 1 };
constexpr FmuxResult FMUX_ERROR = FmuxResult::Error;
constexpr FmuxResult FMUX_CANCEL = FmuxResult::Cancel;
constexpr FmuxResult FMUX_OK = FmuxResult::Ok;
static_assert(sizeof(FmuxResult) == sizeof(int), "FmuxResult is an int at the ABI");
#else
typedef enum FmuxResult { FMUX_ERROR = -1, FMUX_CANCEL = 0, FMUX_OK = 1 } FmuxResult;
_Static_assert(sizeof(FmuxResult) == sizeof(int), "FmuxResult is an int at the ABI");
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define FMUX_ABI_VERSION 3u
#define FMUX_ENTRY_POINT "fmux_get_api"

typedef struct FmuxWindow FmuxWindow;
typedef struct FmuxControl FmuxControl;

typedef struct FmuxRect {
    int x, y, width, height;
} FmuxRect;

/* One monitor in the window system's order, in logical (GDK) pixels. */
typedef struct FmuxMonitor {
    FmuxRect bounds;
    FmuxRect workarea;
} FmuxMonitor;

enum FmuxAlign { FMUX_ALIGN_LEADING = 0, FMUX_ALIGN_CENTER = 1, FMUX_ALIGN_TRAILING = 2 };
enum FmuxMessageKind { FMUX_MESSAGE_INFO = 0, FMUX_MESSAGE_ERROR = 1 };
enum FmuxKey { FMUX_KEY_OTHER = 0, FMUX_KEY_TAB, FMUX_KEY_RETURN, FMUX_KEY_SPACE, FMUX_KEY_ESCAPE };
enum FmuxModifier { FMUX_MOD_SHIFT = 1u, FMUX_MOD_CONTROL = 2u, FMUX_MOD_ALT = 4u, FMUX_MOD_SUPER = 8u };

typedef struct FmuxCallbacks {
    /* The window system asks to close the window (close button, WM close
     * command). The native layer never closes or hides a window by itself. */
    void (*close_request)(void *window_data);
    /* The client area now has this size (logical pixels). Called during the
     * size allocation; bounds set from inside it take effect in the same pass. */
    void (*client_resized)(void *window_data, int width, int height);
    /* A button was activated with the mouse or through the accessibility
     * bus (never while its window is blocked). */
    void (*clicked)(void *control_data);
    /* A key was pressed in one of our windows (never for dialogs, never
     * while the window is blocked). Keys are not handled by the toolkit: the
     * class library decides. Return non-zero when the key was used. */
    int (*key_pressed)(void *window_data, int key /* FmuxKey */, unsigned modifiers /* FmuxModifier */);
    /* The keyboard focus inside the window moved to this control, or to none
     * (control_data NULL). The only source of the focus the class library
     * knows: every move, asked for or not, is reported here. */
    void (*focus_changed)(void *window_data, void *control_data);
} FmuxCallbacks;

typedef struct FmuxWindowOptions {
    const char *title;                 /* UTF-8 */
    int client_width, client_height;   /* exact client area at creation */
    int resizable;                     /* 0: the size stays the client size */
    int min_client_width, min_client_height; /* resizable windows only */
    /* What the frame offers besides moving (and resizing when resizable). */
    int close_box, minimize_box, maximize_box;
    FmuxWindow *transient_for;         /* NULL or the owner window */
} FmuxWindowOptions;

/* A button's or a label's text and how it sits in its rectangle. */
typedef struct FmuxTextOptions {
    const char *text;  /* UTF-8 */
    int horz_align;    /* FmuxAlign: leading, centre or trailing */
    int vert_align;    /* FmuxAlign: top, centre or bottom */
    int word_wrap;     /* wrap at word boundaries to the rectangle's width */
} FmuxTextOptions;

/* One entry of the open-file dialog's file-type list. */
typedef struct FmuxFileFilter {
    const char *name;     /* UTF-8, as shown */
    const char *patterns; /* glob patterns separated by ';' */
} FmuxFileFilter;

typedef struct FmuxOpenOptions {
    const char *title;                 /* UTF-8; "" for none */
    const char *initial_dir;           /* file system bytes; NULL or "" for the default folder */
    const FmuxFileFilter *filters;     /* NULL when filter_count is 0: every file is offered */
    int filter_count;
    int filter_index;                  /* 0-based, the filter chosen at first */
    int show_hidden;
} FmuxOpenOptions;

typedef struct FmuxApi {
    uint32_t abi_version;   /* FMUX_ABI_VERSION */
    uint32_t struct_size;   /* sizeof(FmuxApi) of the library */

    /* Starts the toolkit on the display named by the environment and applies
     * the style sheet (CSS). Called once. Both are read during the call (the
     * callbacks copied); a callback left NULL does nothing, as if given one
     * that does nothing. */
    FmuxResult (*init)(const FmuxCallbacks *callbacks, const char *style_css);
    /* The message of the last call that returned FMUX_ERROR; never NULL.
     * Lent: valid until the next failing call. */
    const char *(*get_error)(void);
    /* Frees a string this layer handed over (NULL does nothing). */
    void (*free_string)(char *s);

    /* Monitors and their work areas, as the window system reports them. */
    int (*monitor_count)(void);
    FmuxResult (*monitor_get)(int index, FmuxMonitor *out);

    /* A hidden top-level window, handed over through *out. The options
     * (title copied) are read during the call; window_data is kept. */
    FmuxResult (*window_create)(const FmuxWindowOptions *options, void *window_data, FmuxWindow **out);
    /* Destroys the window and its controls; neither handle is valid after. */
    void (*window_destroy)(FmuxWindow *window);
    /* Where the frame's top-left goes (north-west gravity). Before the first
     * showing this is the position the window manager is asked for. */
    void (*window_move)(FmuxWindow *window, int x, int y);
    /* Shows the window and gives it the keyboard focus, also where no window
     * manager does. After a hide it comes back at the position and size it
     * had. No control is focused at the first showing. */
    void (*window_show)(FmuxWindow *window);
    void (*window_hide)(FmuxWindow *window);
    /* Raises the window and gives it the keyboard focus. */
    void (*window_present)(FmuxWindow *window);
    int (*window_is_active)(FmuxWindow *window);
    /* Modality's input switch, worked by the class library alone. A blocked
     * window takes no mouse, keyboard or accessible-action input; it still
     * paints, resizes and reports close requests. `blocked_by` is what
     * blocks it: a window shown modally, or NULL for the dialog or message
     * box that this layer runs. A click on the blocked window brings that
     * back, raised, active, restored if minimized; so does the window
     * manager's giving the blocked window the focus, unless `blocked_by`
     * is minimized or on another workspace. `blocked_by` is kept until the
     * window is unblocked or blocked again: it must not be destroyed
     * before. */
    void (*window_set_blocked)(FmuxWindow *window, int blocked, FmuxWindow *blocked_by);
    /* Marks the window as shown modally (_NET_WM_STATE_MODAL), so that the
     * desktop treats it as a modal dialog of its owner: tiling managers
     * float it, some attach it to its owner. Input is not touched here. */
    void (*window_set_modal)(FmuxWindow *window, int modal);

    /* Controls, children of the window's client area, drawn in creation
     * order (later above earlier). Labels never take the focus or the mouse.
     * The text options are read during the call (the text copied);
     * control_data is kept; the control, handed out through *out, belongs
     * to the window and goes with it. */
    FmuxResult (*button_create)(FmuxWindow *window, const FmuxTextOptions *text, void *control_data,
                                FmuxControl **out);
    FmuxResult (*label_create)(FmuxWindow *window, const FmuxTextOptions *text, void *control_data,
                               FmuxControl **out);
    /* Logical pixels from the client area's top-left; fractions allowed. */
    void (*control_set_bounds)(FmuxControl *control, double x, double y, double width, double height);
    /* Moves the keyboard focus to the control, or to none (NULL); the move
     * comes back through focus_changed. */
    void (*window_set_focus)(FmuxWindow *window, FmuxControl *control);

    /* Runs a (possibly nested) main loop until loop_quit is called. */
    void (*loop_run)(void);
    void (*loop_quit)(void);

    /* Modal open-file dialog for one existing local file, owned by parent,
     * run in a nested loop. The options are read during the call. FMUX_OK
     * with *path handed over (the file system's bytes, absolute; the caller
     * frees it with free_string) and *length, or with *path NULL when the
     * file chosen is not a local file; FMUX_CANCEL; or FMUX_ERROR when it
     * could not be shown. */
    FmuxResult (*open_file_dialog)(FmuxWindow *parent, const FmuxOpenOptions *options, char **path,
                                   size_t *length);
    /* Modal message box with a single OK button (the default), owned by
     * parent, run in a nested loop. The text is shown literally and whole;
     * bytes that are not valid UTF-8 are shown in a readable replacement
     * form. Title and text are read during the call. FMUX_OK once
     * dismissed; FMUX_ERROR when it could not be shown. */
    FmuxResult (*message_box)(FmuxWindow *parent, int kind /* FmuxMessageKind */, const char *title,
                              const char *text, size_t length);
} FmuxApi;

/* The table is lent: it lives as long as the library stays loaded. */
typedef const FmuxApi *(*FmuxGetApiFn)(uint32_t abi_version);

#ifdef __cplusplus
}
#endif

#endif
