import QtQuick
import QtQuick.Controls
import Velmora.Chat

// A multi-line text box. Tab and Shift+Tab take the keyboard on to the next and the previous control
// of its screen or sheet, as in a one-line field: no box here takes a tab character as text. The
// box shows its focus by its caret; its look is its user's. Hidden, it takes no key and gives the
// keyboard on to the next control.
TextArea {
    id: field
    KeyboardLeavesHidden { control: field }
    // Named by its prompt unless its view names it otherwise.
    Accessible.name: placeholderText
    Keys.onTabPressed: (event) => field.passFocus(true)
    Keys.onBacktabPressed: (event) => field.passFocus(false)
    function passFocus(forward) {
        const next = field.nextItemInFocusChain(forward)
        if (next !== null && next !== field) next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
}
