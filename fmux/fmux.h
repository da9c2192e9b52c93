/* fmux: the native layer of the class library, over GTK 3 on X11.
 *
 * The library exports one symbol, fmux_get_api, which returns a table of
 * function pointers for the ABI version asked for (NULL when it cannot serve
 * it). Handles are opaque. Strings are UTF-8, except file names, which pass
 * as the file system's bytes with their length. Nothing here aborts or
 * throws: failures come back as return values with a message.
 *
 * Everything runs on the thread that called init. Events come back through
 * the callbacks given to init, each with the caller's own pointer for the
 * window or control ("data").
 */
#ifndef FMUX_H
#define FMUX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FMUX_ABI_VERSION 1u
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

enum FmuxHorzAlign { FMUX_ALIGN_LEADING = 0, FMUX_ALIGN_CENTER = 1, FMUX_ALIGN_TRAILING = 2 };
enum FmuxMessageKind { FMUX_MESSAGE_INFO = 0, FMUX_MESSAGE_ERROR = 1 };
enum FmuxKey { FMUX_KEY_OTHER = 0, FMUX_KEY_TAB, FMUX_KEY_RETURN, FMUX_KEY_SPACE, FMUX_KEY_ESCAPE };
enum FmuxModifier { FMUX_MOD_SHIFT = 1u, FMUX_MOD_CONTROL = 2u, FMUX_MOD_ALT = 4u, FMUX_MOD_SUPER = 8u };
enum FmuxDialogResult { FMUX_DIALOG_FAILED = -1, FMUX_DIALOG_CANCELLED = 0, FMUX_DIALOG_CONFIRMED = 1 };

typedef struct FmuxCallbacks {
    /* The window system asks to close the window (close button, WM close
     * command). The native layer never closes or hides a window by itself. */
    void (*close_request)(void *window_data);
    /* The client area now has this size (logical pixels). Called during the
     * size allocation; bounds set from inside it take effect in the same pass. */
    void (*client_resized)(void *window_data, int width, int height);
    /* A button was activated with the mouse. */
    void (*clicked)(void *control_data);
    /* A key was pressed in one of our windows (never for dialogs). Keys are
     * not handled by the toolkit: the class library decides. Return non-zero
     * when the key was used. */
    int (*key_pressed)(void *window_data, int key /* FmuxKey */, unsigned modifiers /* FmuxModifier */);
    /* The keyboard focus inside the window moved to this control, or to none
     * (control_data NULL). */
    void (*focus_changed)(void *window_data, void *control_data);
} FmuxCallbacks;

typedef struct FmuxWindowOptions {
    const char *title;                 /* UTF-8 */
    int client_width, client_height;   /* exact client area at creation */
    int resizable;                     /* 0: size fixed, frame offers move and close only */
    int min_client_width, min_client_height; /* resizable windows only */
    int minimize_box, maximize_box;    /* resizable windows: offer minimize / maximize */
    FmuxWindow *transient_for;         /* NULL or the owner window */
} FmuxWindowOptions;

typedef struct FmuxApi {
    uint32_t abi_version;   /* FMUX_ABI_VERSION */
    uint32_t struct_size;   /* sizeof(FmuxApi) of the library */

    /* Starts the toolkit on the display named by the environment and applies
     * the style sheet (CSS). On failure returns 0 and sets *error to a one-line
     * message (free with free_string). Called once. */
    int (*init)(const FmuxCallbacks *callbacks, const char *style_css, char **error);
    void (*free_string)(char *s);

    /* Monitors and their work areas, as the window system reports them. */
    int (*monitor_count)(void);
    int (*monitor_get)(int index, FmuxMonitor *out); /* 1 on success */

    /* A hidden top-level window. NULL on failure. */
    FmuxWindow *(*window_create)(const FmuxWindowOptions *options, void *window_data);
    /* Destroys the window and its controls. */
    void (*window_destroy)(FmuxWindow *window);
    /* Where the frame's top-left goes (north-west gravity). Before the first
     * showing this is the position the window manager is asked for. */
    void (*window_move)(FmuxWindow *window, int x, int y);
    void (*window_get_position)(FmuxWindow *window, int *x, int *y);
    void (*window_get_client_size)(FmuxWindow *window, int *width, int *height);
    /* Shows and activates the window. After a hide it comes back at the
     * position and size it had. No control is focused at the first showing. */
    void (*window_show)(FmuxWindow *window);
    void (*window_hide)(FmuxWindow *window);
    void (*window_present)(FmuxWindow *window);
    int (*window_is_active)(FmuxWindow *window);
    /* While disabled the window drops mouse and keyboard input; it still
     * paints, resizes and reports close requests. */
    void (*window_set_input_enabled)(FmuxWindow *window, int enabled);

    /* Controls, children of the window's client area, drawn in creation
     * order (later above earlier). Labels never take the focus or the mouse. */
    FmuxControl *(*button_create)(FmuxWindow *window, const char *text, void *control_data);
    FmuxControl *(*label_create)(FmuxWindow *window, const char *text, int horz_align /* FmuxHorzAlign */,
                                 void *control_data);
    /* Logical pixels from the client area's top-left; fractions allowed. */
    void (*control_set_bounds)(FmuxControl *control, double x, double y, double width, double height);
    /* Moves the keyboard focus to the control, or to none (NULL). */
    void (*window_set_focus)(FmuxWindow *window, FmuxControl *control);

    /* Runs a (possibly nested) main loop until loop_quit is called. */
    void (*loop_run)(void);
    void (*loop_quit)(void);

    /* Modal open-file dialog for one existing file, owned by parent. Returns
     * FMUX_DIALOG_CONFIRMED with *path (the file system's bytes, absolute,
     * free with free_string) and *length; FMUX_DIALOG_CANCELLED; or
     * FMUX_DIALOG_FAILED with *path set to a message. */
    int (*open_file_dialog)(FmuxWindow *parent, const char *title, char **path, size_t *length);
    /* Modal message box with a single OK button (the default), owned by
     * parent. The text is shown literally; bytes that are not valid UTF-8
     * are shown in a readable replacement form. */
    void (*message_box)(FmuxWindow *parent, int kind /* FmuxMessageKind */, const char *title,
                        const char *text, size_t length);
} FmuxApi;

typedef const FmuxApi *(*FmuxGetApiFn)(uint32_t abi_version);

#ifdef __cplusplus
}
#endif

#endif
