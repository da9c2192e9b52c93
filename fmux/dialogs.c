/* The open-file dialog and message boxes, each run in a nested loop. */
#include "fmux_private.h"

#include <string.h>

static GtkWindow *parent_window(FmuxWindow *parent)
{
    return parent && parent->window ? GTK_WINDOW(parent->window) : NULL;
}

/* GTK's OPEN action hands back a name typed into the location entry even
 * when no such file exists: keep the dialog up unless the choice is an
 * existing file; a folder is entered instead. */
static void on_open_response(GtkDialog *dialog, gint response, gpointer user_data)
{
    (void)user_data;
    if (response != GTK_RESPONSE_ACCEPT)
        return;
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    char *name = gtk_file_chooser_get_filename(chooser);
    if (name && g_file_test(name, G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, name);
        g_signal_stop_emission_by_name(dialog, "response");
    } else if (name && !g_file_test(name, G_FILE_TEST_EXISTS)) {
        gtk_widget_error_bell(GTK_WIDGET(dialog));
        g_signal_stop_emission_by_name(dialog, "response");
    }
    g_free(name);
}

int fmux__open_file_dialog(FmuxWindow *parent, const char *title, char **path, size_t *length)
{
    if (length)
        *length = 0;
    if (!path)
        return FMUX_DIALOG_FAILED;
    *path = NULL;
    if (!fmux__started) {
        *path = g_strdup("the toolkit is not started");
        return FMUX_DIALOG_FAILED;
    }

    /* One dialog for the life of the process, hidden between uses: GTK's
     * accessibles of a destroyed dialog linger in the accessibility bridge's
     * cache (its 16 s leases) and make every client read print criticals.
     * Hiding resets the chooser: the next showing starts afresh in the
     * default folder (gtkfilechooserwidget.c reloads on map). */
    static GtkWidget *dialog;
    if (!dialog) {
        dialog = gtk_file_chooser_dialog_new("", NULL, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                             "_Open", GTK_RESPONSE_ACCEPT, NULL);
        g_object_ref_sink(dialog);
        GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        /* Before gtk_dialog_run's own handler, so that it can hold the response back. */
        g_signal_connect(dialog, "response", G_CALLBACK(on_open_response), NULL);
        /* The close control hides it; gtk_dialog_run answers DELETE_EVENT. */
        g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), NULL);
    }
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_title(GTK_WINDOW(dialog), title ? title : "");
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent_window(parent));
    gtk_file_chooser_unselect_all(chooser);

    fmux__present_now(dialog);
    int response = gtk_dialog_run(GTK_DIALOG(dialog));

    int result = FMUX_DIALOG_CANCELLED;
    if (response == GTK_RESPONSE_ACCEPT) {
        char *name = gtk_file_chooser_get_filename(chooser);
        if (name) {
            *path = name;
            if (length)
                *length = strlen(name);
            result = FMUX_DIALOG_CONFIRMED;
        } else {
            *path = g_strdup("the chosen file is not a local file");
            result = FMUX_DIALOG_FAILED;
        }
    }
    gtk_widget_hide(dialog);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), NULL);
    return result;
}

static GtkWidget *new_message_box(int error)
{
    GtkWidget *dialog = gtk_message_dialog_new(NULL, GTK_DIALOG_MODAL, error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", "");
    g_object_ref_sink(dialog);
    /* In 3.24 the message type alone shows no icon. */
    GtkWidget *image = gtk_image_new_from_icon_name(error ? "dialog-error" : "dialog-information", GTK_ICON_SIZE_DIALOG);
    gtk_widget_show(image);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), NULL);
    return dialog;
}

void fmux__message_box(FmuxWindow *parent, int kind, const char *title, const char *text, size_t length)
{
    if (!fmux__started)
        return;
    /* Kept for the life of the process, one for each kind, for the same
     * reason as the open-file dialog; a box asked for while its kind is
     * already up gets a box of its own. */
    static GtkWidget *kept[2];
    static int busy[2];
    int error = kind == FMUX_MESSAGE_ERROR;
    int own = busy[error];
    GtkWidget *dialog = own ? new_message_box(error) : (kept[error] ? kept[error] : (kept[error] = new_message_box(error)));
    busy[error] += !own;

    char *shown = text ? g_utf8_make_valid(text, (gssize)(length > G_MAXSSIZE ? G_MAXSSIZE : length))
                       : g_strdup("");
    /* A property, never a format string or markup: the text shows literally. */
    g_object_set(dialog, "text", shown, "use-markup", FALSE, NULL);
    g_free(shown);
    gtk_window_set_title(GTK_WINDOW(dialog), title ? title : "");
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent_window(parent));

    fmux__present_now(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_hide(dialog);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), NULL);
    if (own) {
        gtk_widget_destroy(dialog);
        g_object_unref(dialog);
    } else {
        busy[error] = 0;
    }
}
