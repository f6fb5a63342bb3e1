# Loads a SpriteFrames resource as a game does (Godot's own loader, the pages
# imported by the editor) and reports every frame of every animation: its
# AtlasTexture's name, region, margin and size. It also composes each frame
# as AtlasTexture draws it (the region placed at the margin's position inside
# the texture's size) into a PNG, for the pixel comparison.
# Environment: QUENCH_TRES (res:// path of the .tres), QUENCH_DRAWN (folder for the PNGs).
extends SceneTree

func rect(r):
    return [r.position.x, r.position.y, r.size.x, r.size.y]

func _init():
    var tres = OS.get_environment("QUENCH_TRES")
    var drawn = OS.get_environment("QUENCH_DRAWN")
    var frames = load(tres)
    if frames == null or not (frames is SpriteFrames):
        printerr("QUENCH cannot load ", tres, " as SpriteFrames")
        quit(1)
        return
    var report = { "animations": {} }
    var count = 0
    var names = Array(frames.get_animation_names())
    names.sort()
    for anim in names:
        var list = []
        for i in range(frames.get_frame_count(anim)):
            var t = frames.get_frame(anim, i)
            var entry = { "class": t.get_class() }
            if t is AtlasTexture:
                entry["name"] = t.resource_name
                entry["region"] = rect(t.region)
                entry["margin"] = rect(t.margin)
                entry["size"] = [t.get_width(), t.get_height()]
                entry["page"] = t.atlas.resource_path if t.atlas != null else ""
                var img = Image.new()
                img.create(t.get_width(), t.get_height(), false, Image.FORMAT_RGBA8)
                if t.atlas != null:
                    var page = t.atlas.get_data()
                    page.convert(Image.FORMAT_RGBA8)
                    img.blit_rect(page, t.region, t.margin.position)
                entry["drawn"] = "%s/%d.png" % [drawn, count]
                if img.get_width() > 0 and img.get_height() > 0:
                    img.save_png(entry["drawn"])
                count += 1
            list.append(entry)
        report["animations"][anim] = list
    print("QUENCH " + to_json(report))
    quit(0)
