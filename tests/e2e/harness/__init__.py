"""The end-to-end tests' own library; see each module:

    procs    processes: start, stop by process id, ready lines, subreaper
    desktop  Desktop: X server (Xvfb, Xorg dummy) or Wayland session, buses,
             every window manager
    x11      the one X client: windows, properties, input, requests, pixels
    atspi    the accessibility agent, one node format
    layout   the form descriptions, the marker rule, desktop centring
    image    pictures: ink, settled screenshots, PNG
    waits    eventually(probe, bound), stays(probe, bound)
    case     what every test case ends with (a clean exit), scratch homes
    users    another user (not root) and how to run a command as it
    selftest the rules above against values worked out by hand

Kept free of imports here: the accessibility agent's own process imports
this package too.
"""
