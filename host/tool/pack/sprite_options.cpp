/*
 * Describes, as ValueShape objects, which values each per-frame setting accepts, with the ranges
 * and the wording that states what is expected.
 */
#include "pack/sprite_options.hpp"

namespace quench::tool::pack {

ValueShape pivot_value() {
    ValueShape shape = number_value(-1000, 1000);
    shape.min_count = shape.max_count = 2;
    shape.words = {"none", ""};
    shape.expects =
        "X,Y as fractions of the sprite size (0,0 top-left, 0.5,0.5 the centre), each within -1000..1000, or none";
    return shape;
}

ValueShape borders_value() {
    ValueShape shape = integer_value(0, 65536);
    // Exactly four numbers, except that repeat_single lets one stand for all: 8 means 8,8,8,8.
    shape.min_count = shape.max_count = 4;
    shape.repeat_single = true;
    shape.words = {"none", ""};
    shape.expects = "LEFT,TOP,RIGHT,BOTTOM in pixels 0..65536 (or one for all four), or none";
    return shape;
}

ValueShape trim_value() { return choice_value({"none", "trim", "crop"}); }

ValueShape extrude_value() { return integer_value(0, 64); }

}  // namespace quench::tool::pack
