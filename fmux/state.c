/* What every file of the layer shares: the callbacks into the class library,
 * whether the toolkit is started, the keys that tie our records to GTK's
 * objects, and the one error setter with its message. Calls no other file. */
#include "fmux_private.h"

#include <stdarg.h>

/* Do-nothing defaults, so that no call site asks whether a callback is set
 * (libui-ng's defaultOnClicked and the like). */
static void ignore_close_request(void *window_data)
{
    (void)window_data;
}

static void ignore_client_resized(void *window_data, int width, int height)
{
    (void)window_data;
    (void)width;
    (void)height;
}

static void ignore_clicked(void *control_data)
{
    (void)control_data;
}

static int ignore_key_pressed(void *window_data, int key, unsigned modifiers)
{
    (void)window_data;
    (void)key;
    (void)modifiers;
    return 0;
}

static void ignore_focus_changed(void *window_data, void *control_data)
{
    (void)window_data;
    (void)control_data;
}

FmuxCallbacks fmux__callbacks = {
    .close_request = ignore_close_request,
    .client_resized = ignore_client_resized,
    .clicked = ignore_clicked,
    .key_pressed = ignore_key_pressed,
    .focus_changed = ignore_focus_changed,
};
int fmux__started;
GQuark fmux__q_window, fmux__q_control;

static char *last_error;

void fmux__state_init(const FmuxCallbacks *given)
{
    if (given->close_request)
        fmux__callbacks.close_request = given->close_request;
    if (given->client_resized)
        fmux__callbacks.client_resized = given->client_resized;
    if (given->clicked)
        fmux__callbacks.clicked = given->clicked;
    if (given->key_pressed)
        fmux__callbacks.key_pressed = given->key_pressed;
    if (given->focus_changed)
        fmux__callbacks.focus_changed = given->focus_changed;
    fmux__q_window = g_quark_from_static_string("fmux-window");
    fmux__q_control = g_quark_from_static_string("fmux-control");
}

FmuxResult fmux__fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *message = g_strdup_vprintf(format, args);
    va_end(args);
    g_free(last_error);
    last_error = message;
    return FMUX_ERROR;
}

const char *fmux__last_error(void)
{
    return last_error ? last_error : "";
}

void fmux__free_string(char *s)
{
    g_free(s);
}
