"""The end-to-end tests' own library; see each module:

    procs    processes: start, stop by process id, ready lines, subreaper
    managers the catalogue: each window manager and Wayland session as data
             (packages, command, readiness, quirks, files, settings, why
             it cannot run); a manager from its command line
    servers  Xvfb | Xorg with the dummy driver | a Wayland session, one
             interface
    desktop  Desktop: composes a server, a manager and the buses, keeps one
             record of them; starts the program, waits for its windows
    i3ipc    i3's IPC (sway's too): which windows a tiling manager floats
    x11      the one X client: windows, properties, input, requests, pixels
    atspi    the accessibility agent, one node format; a keystroke listener
    orca     Orca, the screen reader, headless: what it says, as text
    stock_box  a stock GTK message box: the reference for the program's
    layout   the form descriptions, the class library's defaults written
             once, the marker rule, desktop centring
    image    pictures: ink, settled screenshots, PNG
    screen   what the user sees: the screen grabbed as shown (the root window,
             or the compositor's own screenshot), the window's own picture,
             how much of a spot's ink the screen shows
    waits    eventually(probe, bound), stays(probe, bound)
    case     what every test case ends with (a clean exit), scratch homes,
             the longest path
    users    another user (not root) and how to run a command as it
    nolocks  a command run as on a file system without file locks
    selftest the rules above against values worked out by hand

Kept free of imports here: the accessibility agent's own process imports
this package too.
"""
