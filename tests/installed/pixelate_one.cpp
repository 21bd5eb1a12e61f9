// pixelate_one PICTURE OUTPUT.png: the library's road for one picture, as a
// program outside the tree takes it.
#include <cstdio>

#include <dotart/batch.h>
#include <dotart/picture_io.h>
#include <dotart/version.h>

// Takes one picture file through conversion and PNG writing, and tells the outcome by exit status:
// 2 for a wrong argument count, 1 when either step fails, 0 once the closing line is printed.
int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fputs("usage: pixelate_one PICTURE OUTPUT.png\n", stderr);
        return 2;
    }
    dotart::ConversionSettings settings;
    settings.pixel_size = 8;
    settings.effects = { dotart::Effect::sharpen };
    const dotart::Result<dotart::BlockPicture> art = dotart::pixelate_file(argv[1], settings);
    if (!art) {
        std::printf("%s: %s\n", dotart::error_kind_name(art.error().kind),
            dotart::display_path(art.error().path).c_str());
        return 1;
    }
    // The result lives only in this if statement; `*art` is reached only past the check above.
    if (const dotart::Result<void> written = dotart::write_png(argv[2], *art); !written) {
        std::printf("%s\n", dotart::error_kind_name(written.error().kind));
        return 1;
    }
    std::printf("dotart %s: %d x %d\n", dotart::version(), art->width(), art->height());
    return 0;
}
