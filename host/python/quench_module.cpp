// The Python module `quench`: quench.pack(inputs, output=None, **options) and
// quench.rects(inputs) over quench/pack.hpp, returning plain Python objects
// (numpy arrays for pixels when numpy is installed). The GIL is released
// while the packer works.
#include <dlfcn.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <quench/pack.hpp>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// The installed library, found from this module's own file so that a moved
// tree still works: lib/quench/ of the nearest folder above the module that
// has it, at most three levels up (the module sits in lib/python3/
// dist-packages, lib/python3.11/site-packages, ...). Empty when there is
// none (a build tree).
std::filesystem::path library_beside_module() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&library_beside_module), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code error;
    const std::filesystem::path module = std::filesystem::absolute(info.dli_fname, error);
    if (error) return {};
    std::filesystem::path folder = module.parent_path();
    for (int up = 0; up < 3 && folder.has_relative_path(); ++up, folder = folder.parent_path()) {
        const std::filesystem::path candidate = folder / "quench" / QUENCH_LIBRARY_FILE_NAME;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return {};
}

// An image from anything with the buffer protocol shaped (height, width, 4) of bytes.
quench::RgbaImage to_image(const std::string& name, const py::object& object) {
    // An object without the buffer protocol raises a Python error here. The view is held until the
    // function returns, which keeps the memory behind buffer.ptr in place during the copy.
    const py::buffer_info buffer = py::buffer(object).request();
    // Only the item size is tested, not the element format, so signed bytes pass too and are
    // copied bit for bit.
    if (buffer.ndim != 3 || buffer.shape[2] != 4 || buffer.itemsize != 1)
        throw py::value_error(name + ": an image must be an array of bytes shaped (height, width, 4)");
    quench::RgbaImage image;
    image.height = static_cast<int32_t>(buffer.shape[0]);
    image.width = static_cast<int32_t>(buffer.shape[1]);
    // buffer.size counts elements, and with one-byte items that is height * width * 4: a 2 by 3
    // image gives 24, exactly what the loops below write.
    image.pixels.resize(static_cast<std::size_t>(buffer.size));
    const auto* base = static_cast<const uint8_t*>(buffer.ptr);
    // Any strides: copied pixel by pixel into rows back to back.
    std::size_t at = 0;
    // Strides are byte steps and may be negative, as in a flipped numpy view, so the index
    // arithmetic stays signed. With strides (8, 4, 1), the element y=1, x=1, c=2 is read from byte
    // 8 + 4 + 2 = 14.
    for (py::ssize_t y = 0; y < buffer.shape[0]; ++y)
        for (py::ssize_t x = 0; x < buffer.shape[1]; ++x)
            for (py::ssize_t c = 0; c < 4; ++c)
                image.pixels[at++] = base[y * buffer.strides[0] + x * buffer.strides[1] + c * buffer.strides[2]];
    return image;
}

// Each input: a path (str or os.PathLike) to a PNG or a folder, or a
// (name, image) pair, or a (path, name) pair naming a file's frame.
std::vector<quench::PackInput> to_inputs(const py::iterable& items) {
    // A str is itself iterable, so without this test "a.png" would be read as five one-character
    // paths.
    if (py::isinstance<py::str>(items)) throw py::type_error("inputs must be a list of paths, not one string");
    std::vector<quench::PackInput> inputs;
    const py::object pathLike = py::module_::import("os").attr("PathLike");
    for (const py::handle item : items) {
        // Only a tuple of exactly two is a pair; a two-element list goes to the path branch below.
        if (py::isinstance<py::tuple>(item) && py::len(item) == 2) {
            const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            // The second element decides when the first is a str: ("hero", array) is an image
            // called hero, while ("a.png", "hero") is a file whose frame is called hero. A first
            // element that is not a str, such as a pathlib.Path, always means a file.
            if (py::isinstance<py::str>(pair[0]) && !py::isinstance<py::str>(pair[1]) &&
                !py::isinstance(pair[1], pathLike)) {
                const std::string name = pair[0].cast<std::string>();
                inputs.push_back(quench::PackInput::pixels(name, to_image(name, pair[1])));
            } else {
                inputs.push_back(
                    quench::PackInput::file(pair[0].cast<std::filesystem::path>(), pair[1].cast<std::string>()));
            }
        } else {
            inputs.push_back(quench::PackInput::file(item.cast<std::filesystem::path>()));
        }
    }
    return inputs;
}

// A keyword's value as the option table reads it: a bool is a switch, an
// int or a float a number, a str (or os.PathLike) the option's text, and a
// tuple or list the elements of a pair or a list option: max_size=(1024, 512),
// pivot=(0.5, 1.0), nine_slice=(1, 2, 3, 4), scale=[1, 0.5], maps=["_n"].
quench::PackValue to_value(const std::string& key, const py::handle& value, bool element = false) {
    if (py::isinstance<py::bool_>(value)) return quench::PackValue(value.cast<bool>());
    if (py::isinstance<py::int_>(value)) return quench::PackValue(value.cast<int64_t>());
    if (py::isinstance<py::float_>(value)) return quench::PackValue(value.cast<double>());
    if (py::isinstance<py::str>(value)) return quench::PackValue(value.cast<std::string>());
    if (py::isinstance(value, py::module_::import("os").attr("PathLike")))
        return quench::PackValue(py::module_::import("os").attr("fspath")(value).cast<std::string>());
    if (!element && (py::isinstance<py::tuple>(value) || py::isinstance<py::list>(value))) {
        std::vector<quench::PackValue> items;
        for (const py::handle item : value) items.push_back(to_value(key, item, true));
        return quench::PackValue::list(std::move(items));
    }
    throw py::type_error("option '" + key + "' takes a bool, a number, a str" +
                         (element ? "" : " or a tuple or list of numbers and strs") + ", not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
}

// Keyword options by the command line's long names, '_' for '-' (see
// to_value); threads and library are the job's own.
quench::PackOptions to_options(const py::kwargs& kwargs) {
    quench::PackOptions options;
    for (const auto& [keyObject, value] : kwargs) {
        std::string key = keyObject.cast<std::string>();
        if (key == "threads") {
            options.threads = value.cast<unsigned>();
            continue;
        }
        if (key == "library") {
            options.library = value.cast<std::filesystem::path>();
            continue;
        }
        for (char& c : key)
            if (c == '_') c = '-';
        options.more.emplace_back(key, to_value(key, value));
    }
    if (options.library.empty()) options.library = library_beside_module();
    return options;
}

// The pixels are copied once into a bytes object, and the numpy array is a view over it that keeps
// it alive. Since bytes are immutable the array is read-only; a caller who wants to edit it must
// copy it.
py::object to_pixels(const quench::RgbaImage& image) {
    py::bytes bytes(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
    try {
        const py::module_ numpy = py::module_::import("numpy");
        return numpy.attr("frombuffer")(bytes, numpy.attr("uint8")).attr("reshape")(image.height, image.width, 4);
    } catch (const py::error_already_set&) {
        return bytes;  // no numpy: rows of RGBA bytes
    }
}

py::dict to_dict(const quench::PackedFrame& f) {
    py::dict d;
    d["name"] = f.name;
    d["page"] = f.page;
    d["x"] = f.x, d["y"] = f.y, d["w"] = f.w, d["h"] = f.h;
    d["rotated"] = f.rotated;
    d["trimmed"] = f.trimmed;
    d["offset_x"] = f.offset_x, d["offset_y"] = f.offset_y;
    d["source_w"] = f.source_w, d["source_h"] = f.source_h;
    d["pivot"] = f.pivot ? py::object(py::make_tuple((*f.pivot)[0], (*f.pivot)[1])) : py::none();
    d["borders"] = f.borders
                       ? py::object(py::make_tuple((*f.borders)[0], (*f.borders)[1], (*f.borders)[2], (*f.borders)[3]))
                       : py::none();
    return d;
}

py::dict pack(const py::iterable& items, const py::object& output, const py::kwargs& kwargs) {
    const std::vector<quench::PackInput> inputs = to_inputs(items);
    const quench::PackOptions options = to_options(kwargs);
    quench::PackResult result;
    if (output.is_none()) {
        py::gil_scoped_release unlocked;
        result = quench::pack(inputs, options);
    } else {
        const std::filesystem::path outdir = output.cast<std::filesystem::path>();
        py::gil_scoped_release unlocked;
        result = quench::pack_to_folder(inputs, outdir, options);
    }
    py::dict d;
    d["sprites"] = result.sprites;
    d["duplicates"] = result.duplicates;
    d["empty"] = result.empty;
    d["page_count"] = result.page_count;
    d["occupancy"] = result.occupancy;
    d["files"] = result.written;
    py::list pages, frames;
    for (const quench::PackedPage& p : result.pages) {
        py::dict page;
        page["name"] = p.png.name;
        page["width"] = p.pixels.width;
        page["height"] = p.pixels.height;
        page["png"] = py::bytes(reinterpret_cast<const char*>(p.png.bytes.data()), p.png.bytes.size());
        page["pixels"] = to_pixels(p.pixels);
        pages.append(page);
    }
    for (const quench::PackedFrame& f : result.frames) frames.append(to_dict(f));
    py::dict dataFiles;
    for (const quench::PackedFile& f : result.data_files)
        dataFiles[py::str(f.name)] = py::bytes(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
    d["pages"] = pages;
    d["frames"] = frames;
    py::dict animations;  // name: frame names in play order
    for (const quench::PackedAnimation& a : result.animations) animations[py::str(a.name)] = a.frames;
    d["animations"] = animations;
    d["data_files"] = dataFiles;
    return d;
}

py::list rects(const py::iterable& items, const py::kwargs& kwargs) {
    const std::vector<quench::PackInput> inputs = to_inputs(items);
    const quench::PackOptions options = to_options(kwargs);
    std::vector<quench::SpriteRect> found;
    {
        // The inner block ends the release before any Python object is made below.
        py::gil_scoped_release unlocked;
        found = quench::tight_rects(inputs, options);
    }
    py::list out;
    for (const quench::SpriteRect& r : found) {
        py::dict d;
        d["name"] = r.name;
        d["width"] = r.width, d["height"] = r.height;
        d["x"] = r.x, d["y"] = r.y, d["w"] = r.w, d["h"] = r.h;
        d["empty"] = r.w == 0 || r.h == 0;
        out.append(d);
    }
    return out;
}

// The newline goes in front of a message only when there is text already, so {"a", "b"} gives
// "a\nb" and an empty list gives "".
std::string joined(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& m : messages) text += (text.empty() ? "" : "\n") + m;
    return text;
}

}  // namespace

PYBIND11_MODULE(quench, m) {
    m.doc() = "Sprite trimming and atlas packing: quench.pack() and quench.rects().";
    m.attr("__version__") = QUENCH_VERSION;
    static py::exception<quench::PackError> packError(m, "PackError", PyExc_RuntimeError);
    static py::exception<quench::PackOptionError> optionError(m, "PackOptionError", packError.ptr());
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const quench::PackOptionError& e) {
            optionError(joined(e.messages()).c_str());
        } catch (const quench::PackError& e) {
            packError(joined(e.messages()).c_str());
        }
    });
    m.def("pack", &pack, py::arg("inputs"), py::arg("output") = py::none(),
          "pack(inputs, output=None, **options) -> dict\n\n"
          "Packs PNG files, folders of them, or (name, array) images shaped (height, width, 4) into atlas pages.\n"
          "With output (a folder) the files are written there, all or nothing; without, nothing is written and\n"
          "the pages (png bytes and pixels), frames and data files are returned. Options are those of\n"
          "`quench pack -h` by long name with '_' for '-', typed: padding=2, rotate=True, max_size=(1024, 512),\n"
          "pivot=(0.5, 1.0), scale=[1, 0.5], or the option's text: max_size=\"1024x512\". Frames carry pivot and\n"
          "borders (tuples or None); animations maps each animation's name to its frame names.\n"
          "Raises quench.PackError (quench.PackOptionError for options) naming the input.");
    m.def("rects", &rects, py::arg("inputs"),
          "rects(inputs, **options) -> list of dict\n\n"
          "The tight rectangle of the non-transparent pixels of each input (files, folders or images).");
}
