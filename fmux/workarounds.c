/* Answers to GTK's own faults, each naming the GTK version and source it
 * answers. */
#include "fmux_private.h"

#include <gtk/gtk-a11y.h>
#include <string.h>

/* GTK 3.24: the label, entry, button and toggle button accessibles answer
 * ref_state_set with NULL once their widget is destroyed
 * (gtk/a11y/gtklabelaccessible.c, gtkentryaccessible.c,
 * gtkbuttonaccessible.c, gtktogglebuttonaccessible.c), where
 * GtkWidgetAccessible answers "defunct". The accessibility bridge keeps
 * accessibles of recently shown windows cached for about 16 s (its leases)
 * and keeps asking them, so a dialog closed within that time makes every
 * client read print Atk and GObject criticals. Answer "defunct" for them too. */
typedef AtkStateSet *(*RefStateSet)(AtkObject *);
#define DEFUNCT_WHEN_GONE(kind)                                        \
    static RefStateSet kind##_ref_state_set_original;                  \
    static AtkStateSet *kind##_ref_state_set(AtkObject *accessible)    \
    {                                                                  \
        AtkStateSet *set = kind##_ref_state_set_original(accessible);  \
        if (!set) {                                                    \
            set = atk_state_set_new();                                 \
            atk_state_set_add_state(set, ATK_STATE_DEFUNCT);           \
        }                                                              \
        return set;                                                    \
    }
DEFUNCT_WHEN_GONE(label)
DEFUNCT_WHEN_GONE(entry)
DEFUNCT_WHEN_GONE(button)
DEFUNCT_WHEN_GONE(toggle_button)

static void wrap_ref_state_set(GType type, RefStateSet *original, RefStateSet wrapper)
{
    /* The class reference is kept: the patched class must stay alive, and
     * subclasses initialised later inherit the wrapper. */
    AtkObjectClass *klass = g_type_class_ref(type);
    *original = klass->ref_state_set;
    klass->ref_state_set = wrapper;
}

/* Only the widgets of dialogs and boxes are destroyed while the program
 * runs (its windows live until it ends), so the classes are patched before
 * the first dialog or box is made, not at start-up, which would initialise
 * four accessible classes that a start never uses. */
void fmux__make_stale_accessibles_defunct(void)
{
    static int patched;
    if (patched)
        return;
    patched = 1;
    wrap_ref_state_set(GTK_TYPE_LABEL_ACCESSIBLE, &label_ref_state_set_original, label_ref_state_set);
    wrap_ref_state_set(GTK_TYPE_ENTRY_ACCESSIBLE, &entry_ref_state_set_original, entry_ref_state_set);
    wrap_ref_state_set(GTK_TYPE_BUTTON_ACCESSIBLE, &button_ref_state_set_original, button_ref_state_set);
    wrap_ref_state_set(GTK_TYPE_TOGGLE_BUTTON_ACCESSIBLE, &toggle_button_ref_state_set_original,
                       toggle_button_ref_state_set);
}

/* GTK 3.24 reports a window's modal state only for gtk_window_get_modal
 * (gtk/a11y/gtkwindowaccessible.c), and gtk_window_set_modal also takes a
 * grab under which gtkmain.c drops the close requests of every other window
 * (GDK_DELETE), which the main window must keep while a window of ours is
 * shown modally. So our windows report the state from their modal mark. */
static RefStateSet window_ref_state_set_original;
static AtkStateSet *window_ref_state_set(AtkObject *accessible)
{
    AtkStateSet *set = window_ref_state_set_original(accessible);
    GtkWidget *widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
    FmuxWindow *w = widget ? g_object_get_qdata(G_OBJECT(widget), fmux__q_window) : NULL;
    if (set && w && w->modal_hint)
        atk_state_set_add_state(set, ATK_STATE_MODAL);
    return set;
}

/* GTK 3.24's file chooser hands keys typed while its location entry is
 * still sliding in to that entry before it is realized; GTK drops them and
 * prints a critical of its own (gtk_widget_event, gtk/gtkwidget.c). Nothing is wrong in the
 * program, so keep that one line off standard error; every other message
 * goes to GLib's default handler. */
static void gtk_log_handler(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
{
    if (message && strstr(message, "WIDGET_REALIZED_FOR_EVENT"))
        return;
    g_log_default_handler(domain, level, message, data);
}

void fmux__install_workarounds(void)
{
    wrap_ref_state_set(GTK_TYPE_WINDOW_ACCESSIBLE, &window_ref_state_set_original, window_ref_state_set);
    g_log_set_handler("Gtk", G_LOG_LEVEL_CRITICAL, gtk_log_handler, NULL);
}
