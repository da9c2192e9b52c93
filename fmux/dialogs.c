/* The open-file dialog and message boxes, each run in a nested loop. */
#include "fmux_private.h"

#include <string.h>

/* GTK 3's own message catalogue (its GETTEXT_PACKAGE), bound by gtk_init:
 * the texts GTK's own dialogs show come from there, translated wherever
 * GTK is. */
#define GTK_TEXT(text) g_dgettext("gtk30", text)

static GtkWindow *parent_window(FmuxWindow *parent)
{
    return parent && parent->window ? GTK_WINDOW(parent->window) : NULL;
}

/* Once a dialog that had the focus has gone, the keys go back to the window
 * that was active before it: a dialog that still runs, else its parent.
 * Not every manager gives them back (ctwm leaves the focus on the root
 * window), and nothing does where none runs. Asked once the loop runs
 * again, so that a box the same handler shows right after is up first and
 * keeps the focus: a parent activated before the box maps would keep it
 * under focus-stealing prevention. */
static GtkWidget *focus_back_parent; /* a reference */
static guint focus_back;

static gboolean give_focus_back(gpointer data)
{
    (void)data;
    focus_back = 0;
    GtkWidget *back = fmux__innermost_dialog();
    if (!back)
        back = focus_back_parent;
    if (back && gtk_widget_get_visible(back) && !gtk_window_is_active(GTK_WINDOW(back)))
        fmux__present_now(back);
    g_clear_object(&focus_back_parent);
    return G_SOURCE_REMOVE;
}

static void give_focus_back_soon(GtkWindow *parent)
{
    if (parent)
        g_object_ref(parent);
    if (focus_back_parent)
        g_object_unref(focus_back_parent);
    focus_back_parent = parent ? GTK_WIDGET(parent) : NULL;
    if (!focus_back)
        focus_back = g_idle_add(give_focus_back, NULL);
}

/* Shows the dialog over its parent and runs it in a nested loop. */
static int run(GtkWidget *dialog, GtkWindow *parent)
{
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    fmux__dialog_started(dialog);
    fmux__present_now(dialog);
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    int had_focus = gtk_window_is_active(GTK_WINDOW(dialog));
    gtk_widget_hide(dialog);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), NULL);
    fmux__dialog_ended(dialog);
    if (had_focus)
        give_focus_back_soon(parent);
    return response;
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

/* Windows' "*.*" means every file; as a glob it would ask for a dot. */
static void add_patterns(GtkFileFilter *filter, const char *patterns)
{
    char **list = g_strsplit(patterns ? patterns : "", ";", -1);
    for (char **p = list; *p; p++) {
        const char *pattern = g_strstrip(*p);
        if (*pattern)
            gtk_file_filter_add_pattern(filter, strcmp(pattern, "*.*") == 0 ? "*" : pattern);
    }
    g_strfreev(list);
}

static void set_filters(GtkFileChooser *chooser, const FmuxOpenOptions *o)
{
    GSList *old = gtk_file_chooser_list_filters(chooser);
    for (GSList *l = old; l; l = l->next)
        gtk_file_chooser_remove_filter(chooser, l->data);
    g_slist_free(old);
    for (int i = 0; i < o->filter_count; i++) {
        GtkFileFilter *filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, o->filters[i].name ? o->filters[i].name : "");
        add_patterns(filter, o->filters[i].patterns);
        gtk_file_chooser_add_filter(chooser, filter);
        if (i == o->filter_index)
            gtk_file_chooser_set_filter(chooser, filter);
    }
}

FmuxResult fmux__open_file_dialog(FmuxWindow *parent, const FmuxOpenOptions *o, char **path, size_t *length)
{
    g_return_val_if_fail(path != NULL && length != NULL, fmux__fail("no place for the chosen path"));
    *path = NULL;
    *length = 0;
    g_return_val_if_fail(o != NULL, fmux__fail("no dialog options were given"));
    g_return_val_if_fail(o->filter_count == 0 || o->filters != NULL, fmux__fail("the file filters are missing"));
    if (!fmux__started)
        return fmux__fail("the toolkit is not started");
    fmux__make_stale_accessibles_defunct();

    /* One dialog for the life of the process, hidden between uses: GTK's
     * accessibles of a destroyed dialog linger in the accessibility bridge's
     * cache (its 16 s leases) and make every client read print criticals.
     * Hiding resets the chooser: the next showing starts afresh in the
     * default folder (gtkfilechooserwidget.c reloads on map). */
    static GtkWidget *dialog;
    if (!dialog) {
        dialog = gtk_file_chooser_dialog_new("", NULL, GTK_FILE_CHOOSER_ACTION_OPEN, GTK_TEXT("_Cancel"),
                                             GTK_RESPONSE_CANCEL, GTK_TEXT("_Open"), GTK_RESPONSE_ACCEPT, NULL);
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
    gtk_window_set_title(GTK_WINDOW(dialog), o->title ? o->title : "");
    set_filters(chooser, o);
    gtk_file_chooser_set_show_hidden(chooser, o->show_hidden != 0);
    if (o->initial_dir && *o->initial_dir)
        gtk_file_chooser_set_current_folder(chooser, o->initial_dir);
    gtk_file_chooser_unselect_all(chooser);

    if (run(dialog, parent_window(parent)) != GTK_RESPONSE_ACCEPT)
        return FMUX_CANCEL;
    /* NULL for a file without a local path: chosen, but there is none to give. */
    *path = gtk_file_chooser_get_filename(chooser);
    *length = *path ? strlen(*path) : 0;
    return FMUX_OK;
}

/* The box's own label wraps at spaces only, 60 characters wide: a long path
 * without spaces ran off the screen. Here it wraps anywhere a word does not
 * fit, as wide as the work area allows, and scrolls where even that is too
 * tall, so that any path shows whole. */
typedef struct {
    GtkLabel *label;
    GtkScrolledWindow *scroller;
} MessageText;

static GQuark q_message_text;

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

    /* The primary label, first in the message area, moves into a scroller
     * that takes its natural size until the work area runs out. */
    GtkBox *area = GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)));
    GList *children = gtk_container_get_children(GTK_CONTAINER(area));
    GtkWidget *label = children ? children->data : NULL;
    g_list_free(children);
    if (!label || !GTK_IS_LABEL(label))
        return dialog;
    GtkWidget *scroller = gtk_scrolled_window_new(NULL, NULL);
    /* The focus stays on OK, as in a stock box: a focused scroller hid the
     * button from the keyboard and from screen readers. */
    gtk_widget_set_can_focus(scroller, FALSE);
    /* Screen readers read an alert's text from the labels it holds, but
     * not from those inside a scroll pane (Orca: script_utilities.py,
     * unrelatedLabels): exposed as the plain filler it is for every text
     * that fits, the text is read as a stock box's is. */
    atk_object_set_role(gtk_widget_get_accessible(scroller), ATK_ROLE_FILLER);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    g_object_ref(label);
    gtk_container_remove(GTK_CONTAINER(area), label);
    gtk_container_add(GTK_CONTAINER(scroller), label);
    g_object_unref(label);
    gtk_box_pack_start(area, scroller, FALSE, FALSE, 0);
    gtk_box_reorder_child(area, scroller, 0);
    gtk_widget_show(scroller);

    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);

    if (!q_message_text)
        q_message_text = g_quark_from_static_string("fmux-message-text");
    MessageText *text = g_new0(MessageText, 1);
    text->label = GTK_LABEL(label);
    text->scroller = GTK_SCROLLED_WINDOW(scroller);
    g_object_set_qdata_full(G_OBJECT(dialog), q_message_text, text, g_free);
    return dialog;
}

/* The text's width and height limits for the work area the box shows on. */
static void fit_to_work_area(GtkWidget *dialog, GtkWindow *parent)
{
    MessageText *text = q_message_text ? g_object_get_qdata(G_OBJECT(dialog), q_message_text) : NULL;
    if (!text)
        return;
    /* A path broken inside a name must not show a hyphen it does not have. */
    PangoAttrList *attributes = gtk_label_get_attributes(text->label);
    attributes = attributes ? pango_attr_list_copy(attributes) : pango_attr_list_new();
    pango_attr_list_change(attributes, pango_attr_insert_hyphens_new(FALSE));
    gtk_label_set_attributes(text->label, attributes);
    pango_attr_list_unref(attributes);

    GdkDisplay *display = gtk_widget_get_display(dialog);
    GdkWindow *near = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : NULL;
    GdkMonitor *monitor = near ? gdk_display_get_monitor_at_window(display, near) : NULL;
    if (!monitor)
        monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);

    /* The unit of max-width-chars, as GtkLabel takes it (gtklabel.c). */
    PangoContext *context = gtk_widget_get_pango_context(GTK_WIDGET(text->label));
    PangoFontMetrics *metrics = pango_context_get_metrics(context, pango_context_get_font_description(context),
                                                          pango_context_get_language(context));
    int char_width = MAX(pango_font_metrics_get_approximate_char_width(metrics),
                         pango_font_metrics_get_approximate_digit_width(metrics));
    pango_font_metrics_unref(metrics);
    char_width = MAX(PANGO_PIXELS_CEIL(char_width), 1);

    /* Room for the icon, the margins, the button row and the frame. */
    gtk_label_set_max_width_chars(text->label, MAX((area.width - 200) / char_width, 20));
    gtk_scrolled_window_set_max_content_height(text->scroller, MAX(area.height - 200, 100));
}

FmuxResult fmux__message_box(FmuxWindow *parent, int kind, const char *title, const char *text, size_t length)
{
    g_return_val_if_fail(text != NULL || length == 0, fmux__fail("no text was given"));
    if (!fmux__started)
        return fmux__fail("the toolkit is not started");
    fmux__make_stale_accessibles_defunct();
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
    /* A property, never a format string or markup: the text shows literally.
     * "use-markup" keeps its default: setting it makes GtkMessageDialog
     * embolden the text, which a stock box with the same text does not. */
    g_object_set(dialog, "text", shown, NULL);
    g_free(shown);
    gtk_window_set_title(GTK_WINDOW(dialog), title ? title : "");
    fit_to_work_area(dialog, parent_window(parent));
    /* OK has the focus at every showing, also where the last one left it
     * elsewhere. */
    GtkWidget *ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    if (ok)
        gtk_widget_grab_focus(ok);
    run(dialog, parent_window(parent));
    if (own) {
        gtk_widget_destroy(dialog);
        g_object_unref(dialog);
    } else {
        busy[error] = 0;
    }
    return FMUX_OK;
}
