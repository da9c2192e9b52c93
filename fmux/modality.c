/* What blocks whom: which windows take no input, what blocks each of them,
 * and the dialogs and boxes running now. The other files ask here; this
 * file calls none of them. */
#include "fmux_private.h"

/* The dialogs and boxes running now, innermost first. */
static GSList *running;

void fmux__window_set_blocked(FmuxWindow *w, int blocked, FmuxWindow *blocked_by)
{
    g_return_if_fail(w != NULL);
    w->blocked = blocked != 0;
    w->blocked_by = w->blocked ? blocked_by : NULL;
}

void fmux__dialog_started(GtkWidget *dialog)
{
    running = g_slist_prepend(running, dialog);
}

void fmux__dialog_ended(GtkWidget *dialog)
{
    running = g_slist_remove(running, dialog);
}

GtkWidget *fmux__innermost_dialog(void)
{
    return running ? running->data : NULL;
}

GtkWidget *fmux__blocker_of(const FmuxWindow *w)
{
    if (!w->blocked)
        return NULL;
    if (!w->blocked_by)
        return fmux__innermost_dialog();
    GtkWidget *top = w->blocked_by->window;
    return top && gtk_widget_get_visible(top) ? top : NULL;
}
