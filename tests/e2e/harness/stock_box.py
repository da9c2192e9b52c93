"""A stock GTK 3 message box, the reference the program's message box is
judged against: GtkMessageDialog as GTK builds it for an information with
one OK button and an empty title, given the information icon that the
program's box carries (GTK 3.24 shows none of its own).

    python3 -m harness.stock_box TEXT

It runs until the box is dismissed.
"""

import sys


def main():
    import warnings
    warnings.simplefilter("ignore", DeprecationWarning)  # set_image
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gtk

    box = Gtk.MessageDialog(message_type=Gtk.MessageType.INFO, buttons=Gtk.ButtonsType.OK,
                            text=sys.argv[1], title="")
    icon = Gtk.Image.new_from_icon_name("dialog-information", Gtk.IconSize.DIALOG)
    icon.show()
    box.set_image(icon)
    box.run()


if __name__ == "__main__":
    main()
