#pragma once

class QLabel;

// Makes `label`'s text selectable with the mouse once it has been painted the first time.
//
// A selectable label lays its text out in a text document of its own, for the size it asks and
// for every paint: about half a millisecond for a line of Japanese and emoji, where a plain
// label measures it with the font's metrics. The pixels are the same either way, so the panel's
// lines are drawn plain in the program's first frame and take the mouse just after it.
void selectableAfterFirstPaint(QLabel& label);
