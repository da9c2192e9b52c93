/* The layer's start and its function table, the library's one exported
 * entry point. */
#include "fmux_private.h"

#include <gdk/gdkx.h>
#include <setjmp.h>

static void on_css_error(GtkCssProvider *provider, GtkCssSection *section, GError *error, gpointer user_data)
{
    (void)provider;
    /* Points at apply_style's first_error. Once that is set, later errors are dropped, so the
       earliest one is reported. */
    char **first = user_data;
    /* Deprecations are only advice. */
    if (*first || g_error_matches(error, GTK_CSS_PROVIDER_ERROR, GTK_CSS_PROVIDER_ERROR_DEPRECATED))
        return;
    unsigned line = section ? gtk_css_section_get_start_line(section) + 1 : 0;
    *first = g_strdup_printf("style sheet, line %u: %s", line, error->message);
}

/* Adds the sheet to the screen only if it parsed without an error, so a rejected sheet changes no
   styling. */
static FmuxResult apply_style(const char *style_css)
{
    GtkCssProvider *provider = gtk_css_provider_new();
    char *first_error = NULL;
    GError *gerror = NULL;
    gulong handler = g_signal_connect(provider, "parsing-error", G_CALLBACK(on_css_error), &first_error);
    gtk_css_provider_load_from_data(provider, style_css, -1, &gerror);
    /* The handler writes to a local variable, so it must be gone before this function returns; the
       provider can live on with the screen. */
    g_signal_handler_disconnect(provider, handler);
    if (!first_error && gerror)
        first_error = g_strdup_printf("style sheet: %s", gerror->message);
    g_clear_error(&gerror);
    if (first_error) {
        g_object_unref(provider);
        /* The message is copied into last_error first, so first_error can be freed afterwards. */
        FmuxResult result = fmux__fail("%s", first_error);
        g_free(first_error);
        return result;
    }
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    /* The screen holds its own reference, which keeps the provider alive. */
    g_object_unref(provider);
    return FMUX_OK;
}

static FmuxResult start_toolkit(const FmuxCallbacks *callbacks, const char *style_css)
{
    if (!gtk_init_check(NULL, NULL)) {
        const char *display = g_getenv("DISPLAY");
        return fmux__fail("cannot open display: %s", display ? display : "(unset)");
    }
    if (style_css && *style_css && apply_style(style_css) != FMUX_OK)
        return FMUX_ERROR;

    fmux__state_init(callbacks);
    fmux__install_workarounds();
    fmux__install_event_handlers();
    fmux__started = 1;
    return FMUX_OK;
}

/* GDK ends the process when the X connection is lost, with status 1 and, in
 * 3.24, nothing on either stream (gdkmain-x11.c, gdk_x_io_error: a g_debug
 * line, then _exit). While the toolkit starts, init fails instead, with the
 * reason, as it does for every other fault there: the handler leaves GTK's
 * start for good (Xlib's handler must not return), and the layer is never
 * started, so nothing touches GTK again. */
static jmp_buf display_lost;

static int on_display_lost(Display *display)
{
    fmux__fail("the connection to display %s was lost while GTK started", DisplayString(display));
    longjmp(display_lost, 1);
}

static FmuxResult start_toolkit_unless_display_lost(const FmuxCallbacks *callbacks, const char *style_css)
{
    if (setjmp(display_lost) != 0)
        return FMUX_ERROR;
    return start_toolkit(callbacks, style_css);
}

static FmuxResult api_init(const FmuxCallbacks *callbacks, const char *style_css)
{
    g_return_val_if_fail(callbacks != NULL, fmux__fail("no callbacks were given"));
    if (fmux__started)
        return fmux__fail("the toolkit is already started");

    /* Our windows need server-side decorations: their client area is the X window. */
    g_unsetenv("GTK_CSD");
    /* Placement needs X11 (XWayland on a Wayland desktop); a GDK_BACKEND
     * naming only Wayland would otherwise leave GTK no backend at all. */
    g_unsetenv("GDK_BACKEND");
    gdk_set_allowed_backends("x11");
    /* GDK installs its handler when its X11 display class is made, once
     * XOpenDisplay has returned (gdkdisplay-x11.c, class_init): made here
     * first, so that ours covers the whole start. GDK's is back after it. */
    g_type_class_ref(GDK_TYPE_X11_DISPLAY);
    XIOErrorHandler gdk_handler = XSetIOErrorHandler(on_display_lost);
    FmuxResult result = start_toolkit_unless_display_lost(callbacks, style_css);
    XSetIOErrorHandler(gdk_handler);
    return result;
}

static const FmuxApi g_api = {
    .abi_version = FMUX_ABI_VERSION,
    .struct_size = sizeof(FmuxApi),
    .init = api_init,
    .get_error = fmux__last_error,
    .free_string = fmux__free_string,
    .monitor_count = fmux__monitor_count,
    .monitor_get = fmux__monitor_get,
    .window_create = fmux__window_create,
    .window_destroy = fmux__window_destroy,
    .window_move = fmux__window_move,
    .window_show = fmux__window_show,
    .window_hide = fmux__window_hide,
    .window_present = fmux__window_present,
    .window_is_active = fmux__window_is_active,
    .window_set_blocked = fmux__window_set_blocked,
    .window_set_modal = fmux__window_set_modal,
    .button_create = fmux__button_create,
    .label_create = fmux__label_create,
    .control_set_bounds = fmux__control_set_bounds,
    .window_set_focus = fmux__window_set_focus,
    .loop_run = fmux__loop_run,
    .loop_quit = fmux__loop_quit,
    .open_file_dialog = fmux__open_file_dialog,
    .message_box = fmux__message_box,
};

FMUX_EXPORT const FmuxApi *fmux_get_api(uint32_t abi_version)
{
    /* Only an exact version match gets the table; older and newer callers alike get NULL. The
       table is static, so the caller must not free it. */
    return abi_version == FMUX_ABI_VERSION ? &g_api : NULL;
}

