# The main window in Tk, for context: the same seven controls at the same
# boxes. place keeps each label's centre at its fraction of the window (the
# "Right" label keeps its distance to the right edge) when resized.
wm title . MainForm
set sw [winfo screenwidth .]
set sh [winfo screenheight .]
wm geometry . 613x257+[expr {($sw - 613) / 2}]+[expr {($sh - 257) / 2}]

button .sizeable -text "Show the sizeable form"
button .fixed -text "Show the non sizeable form"
button .open -text "Open..."
place .sizeable -x 48 -y 112 -width 225 -height 22
place .fixed -x 336 -y 112 -width 225 -height 22
place .open -x 269 -y 48 -width 80 -height 27

proc marker {name text x y w anchor} {
    label $name -text $text -anchor $anchor -takefocus 0
    place $name -relx [expr {($x + $w / 2.0) / 613.0}] -rely [expr {($y + 8.5) / 257.0}] \
        -anchor center -width $w -height 17
}
marker .top Top 256 -1.218 120 center
marker .bottom Bottom 256 239 120 center
marker .left Left 0 115 120 w
label .right -text Right -anchor e -takefocus 0
place .right -x [expr {480 - 613}] -relx 1.0 -rely [expr {(115 + 8.5) / 257.0}] -anchor w -width 129 -height 17
