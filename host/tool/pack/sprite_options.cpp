#include "pack/sprite_options.hpp"

namespace quench::tool::pack {

ValueSpec pivot_value() {
    ValueSpec spec = number_value(-1000, 1000);
    spec.min_count = spec.max_count = 2;
    spec.words = {"none", ""};
    spec.expects =
        "X,Y as fractions of the sprite size (0,0 top-left, 0.5,0.5 the centre), each within -1000..1000, or none";
    return spec;
}

ValueSpec borders_value() {
    ValueSpec spec = integer_value(0, 65536);
    spec.min_count = spec.max_count = 4;
    spec.repeat_single = true;
    spec.words = {"none", ""};
    spec.expects = "LEFT,TOP,RIGHT,BOTTOM in pixels 0..65536 (or one for all four), or none";
    return spec;
}

ValueSpec trim_value() { return choice_value({"none", "trim", "crop"}); }

ValueSpec extrude_value() { return integer_value(0, 64); }

}  // namespace quench::tool::pack
