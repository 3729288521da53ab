// The effect's editor view is made here, on the editor's side: the effect's
// own code includes nothing of the editor, and the editor reaches the effect
// only through its interfaces.
#include "editor/sorvane_ui.h"
#include "effect/sorvane.h"

namespace ov1 {

std::shared_ptr<iview_v1> sorvane::create_view() {
    view = std::make_shared<sorvane_ui>(std::weak_ptr<icomponent_v1>(shared_from_this()));
    return view;
}

}  // namespace ov1
