#!/usr/bin/python3
"""Draws the pictures of the web pages into this folder.

Needs the Debian packages python3-pil and fonts-lato:

    apt-get install -y python3-pil fonts-lato
    /usr/bin/python3 server/web/static/make_pictures.py

The pictures are committed; run this only to change them. Output is deterministic
(fixed random seed), so an unchanged script reproduces the same files.
"""

import math
import os
import random

from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
LATO = "/usr/share/fonts/truetype/lato/"

SS = 8  # supersampling factor for the small icons


def hexrgb(text, alpha=255):
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), alpha)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(len(a)))


def darker(colour, f=0.72):
    return (int(colour[0] * f), int(colour[1] * f), int(colour[2] * f), colour[3])


def out(name):
    return os.path.join(HERE, name)


class Icon:
    """A square icon drawn at SS times its size in unit coordinates (0..size)."""

    def __init__(self, size=16, background=(0, 0, 0, 0)):
        self.size = size
        self.img = Image.new("RGBA", (size * SS, size * SS), background)
        self.draw = ImageDraw.Draw(self.img)

    def p(self, *coords):
        return [c * SS for c in coords]

    def pts(self, points):
        return [(x * SS, y * SS) for x, y in points]

    def circle(self, cx, cy, r, fill=None, outline=None, width=0.0):
        self.draw.ellipse(self.p(cx - r, cy - r, cx + r, cy + r), fill=fill, outline=outline,
                          width=int(round(width * SS)))

    def polygon(self, points, fill):
        self.draw.polygon(self.pts(points), fill=fill)

    def line(self, points, fill, width):
        w = int(round(width * SS))
        self.draw.line(self.pts(points), fill=fill, width=w, joint="curve")
        for x, y in (points[0], points[-1]):  # round caps
            self.circle(x, y, width / 2, fill=fill)

    def rect(self, x0, y0, x1, y1, fill, radius=0.0, outline=None, width=0.0):
        self.draw.rounded_rectangle(self.p(x0, y0, x1, y1), radius=radius * SS, fill=fill,
                                    outline=outline, width=int(round(width * SS)))

    def badge(self, colour, r=7.3):
        """A round badge with a soft vertical shade and a darker rim."""
        c = self.size / 2
        top = mix(colour, (255, 255, 255, 255), 0.28)
        shade = Image.new("RGBA", self.img.size, (0, 0, 0, 0))
        sd = ImageDraw.Draw(shade)
        n = self.img.size[1]
        for y in range(n):
            sd.line([(0, y), (n, y)], fill=mix(top, colour, y / n))
        mask = Image.new("L", self.img.size, 0)
        ImageDraw.Draw(mask).ellipse(self.p(c - r, c - r, c + r, c + r), fill=255)
        self.img.paste(shade, (0, 0), mask)
        self.circle(c, c, r, outline=darker(colour), width=0.9)

    def image(self):
        return self.img.resize((self.size, self.size), Image.LANCZOS)

    def save(self, name):
        self.image().save(out(name), optimize=True)


WHITE = (255, 255, 255, 255)


def state_pictures():
    # 1 opened: a hollow ring
    i = Icon()
    blue = hexrgb("#3574AD")
    i.circle(8, 8, 6.6, fill=hexrgb("#EAF2FA"), outline=blue, width=2.0)
    i.save("state1.png")

    # 2 initiated: a blue badge with a play arrow
    i = Icon()
    i.badge(hexrgb("#2C7CC4"))
    i.polygon([(6.4, 4.6), (11.6, 8.0), (6.4, 11.4)], WHITE)
    i.save("state2.png")

    # 3 awaiting approval: an amber badge with an hourglass
    i = Icon()
    i.badge(hexrgb("#E39B12"))
    i.rect(4.9, 3.9, 11.1, 5.0, WHITE, radius=0.4)
    i.rect(4.9, 11.0, 11.1, 12.1, WHITE, radius=0.4)
    i.polygon([(5.6, 5.0), (10.4, 5.0), (8.0, 8.0)], WHITE)
    i.polygon([(8.0, 8.0), (10.4, 11.0), (5.6, 11.0)], WHITE)
    i.save("state3.png")

    # 4 approved: a green badge with a check mark
    i = Icon()
    i.badge(hexrgb("#2F9B47"))
    i.line([(4.6, 8.3), (7.0, 10.7), (11.4, 5.6)], WHITE, 1.9)
    i.save("state4.png")

    # 5 not approved: a red badge with a cross
    i = Icon()
    i.badge(hexrgb("#CF3A3A"))
    i.line([(5.4, 5.4), (10.6, 10.6)], WHITE, 1.9)
    i.line([(10.6, 5.4), (5.4, 10.6)], WHITE, 1.9)
    i.save("state5.png")


def small_icons():
    # pencil, drawn along the x axis and turned by -45 degrees
    i = Icon()
    ang = math.radians(-45)

    def turn(points):
        cx, cy = 8.0, 8.0
        res = []
        for x, y in points:
            dx, dy = x - 8.0, y - 8.0
            res.append((cx + dx * math.cos(ang) - dy * math.sin(ang),
                        cy + dx * math.sin(ang) + dy * math.cos(ang)))
        return res

    h = 2.1  # half of the pencil's thickness
    i.polygon(turn([(-0.2, 8 - h), (3.2, 8 - h), (3.2, 8 + h), (-0.2, 8 + h)]), hexrgb("#1F1F1F"))
    i.polygon(turn([(1.2, 8 - 0.7), (1.2, 8 + 0.7), (-0.4, 8)]), hexrgb("#1F1F1F"))
    i.polygon(turn([(0.2, 8 - 1.0), (3.4, 8 - h), (3.4, 8 + h), (0.2, 8 + 1.0)]), hexrgb("#F1D3A1"))
    i.polygon(turn([(-0.3, 8 - 0.6), (1.2, 8 - 1.1), (1.2, 8 + 1.1), (-0.3, 8 + 0.6)]), hexrgb("#3A3A3A"))
    i.polygon(turn([(3.4, 8 - h), (12.0, 8 - h), (12.0, 8 + h), (3.4, 8 + h)]), hexrgb("#F0B429"))
    i.polygon(turn([(3.4, 8 - h), (12.0, 8 - h), (12.0, 8 - 0.5), (3.4, 8 - 0.5)]), hexrgb("#F8D46A"))
    i.polygon(turn([(3.4, 8 + 0.9), (12.0, 8 + 0.9), (12.0, 8 + h), (3.4, 8 + h)]), hexrgb("#C98A12"))
    i.polygon(turn([(12.0, 8 - h), (13.3, 8 - h), (13.3, 8 + h), (12.0, 8 + h)]), hexrgb("#A9A9A9"))
    i.polygon(turn([(13.3, 8 - h), (15.6, 8 - h), (15.6, 8 + h), (13.3, 8 + h)]), hexrgb("#E06C75"))
    i.save("edit.png")

    # waste bin
    i = Icon()
    body = hexrgb("#B8403F")
    i.rect(3.0, 3.6, 13.0, 5.4, body, radius=0.6)
    i.rect(6.3, 2.0, 9.7, 3.9, None, radius=0.6, outline=body, width=1.0)
    i.polygon([(4.0, 6.2), (12.0, 6.2), (11.2, 14.6), (4.8, 14.6)], body)
    for x in (6.1, 8.0, 9.9):
        i.line([(x, 7.8), (x, 12.9)], hexrgb("#F6D9D8"), 0.9)
    i.save("delete.png")

    # detail: an "i" on a blue badge
    i = Icon()
    i.badge(hexrgb("#2F6EA6"))
    i.circle(8.0, 4.9, 1.15, fill=WHITE)
    i.rect(7.05, 6.9, 8.95, 12.0, WHITE, radius=0.5)
    i.save("info.png")

    # notification link: a chevron on a warm badge
    i = Icon()
    i.badge(hexrgb("#B8494B"))
    i.line([(6.8, 4.8), (10.0, 8.0), (6.8, 11.2)], WHITE, 1.8)
    i.save("link.png")

    # open / closed toggles (also used beside sortable headers)
    for name, pts in (("up.png", [(4.9, 9.6), (8.0, 6.5), (11.1, 9.6)]),
                      ("down.png", [(4.9, 6.6), (8.0, 9.7), (11.1, 6.6)])):
        i = Icon()
        i.badge(hexrgb("#22628E"))
        i.line(pts, WHITE, 1.8)
        i.save(name)


def error_picture():
    i = Icon(48, background=WHITE)
    red = hexrgb("#D23C3C")
    # soft shadow
    shadow = Image.new("RGBA", i.img.size, (0, 0, 0, 0))
    ImageDraw.Draw(shadow).ellipse(i.p(5, 7, 45, 47), fill=(0, 0, 0, 70))
    shadow = shadow.filter(ImageFilter.GaussianBlur(1.6 * SS))
    i.img.alpha_composite(shadow)
    i.badge(red, r=20.5)
    # a gloss over the upper half
    gloss = Image.new("RGBA", i.img.size, (0, 0, 0, 0))
    ImageDraw.Draw(gloss).ellipse(i.p(10, 5.5, 38, 24), fill=(255, 255, 255, 42))
    i.img.alpha_composite(gloss)
    i.polygon([(21.2, 11.5), (26.8, 11.5), (25.6, 29.0), (22.4, 29.0)], WHITE)
    i.circle(24.0, 11.9, 2.8, fill=WHITE)
    i.circle(24.0, 34.8, 3.0, fill=WHITE)
    i.image().convert("RGB").save(out("error.jpg"), quality=92, optimize=True)


def lens_mark(draw, cx, cy, w, colour, iris, scale=1.0):
    """An eye-shaped lens: an almond outline with a ring for an iris and a glint."""
    h = w * 0.56
    stroke = max(1, int(round(w * 0.065)))
    # the almond is the intersection of two large circles
    r = (w * w / 4 + h * h / 4) / h
    off = r - h / 2
    box_top = (cx - r, cy - off - r + 0, cx + r, cy - off + r)
    box_bot = (cx - r, cy + off - r, cx + r, cy + off + r)
    a = math.degrees(math.asin((w / 2) / r))
    draw.arc(box_top, 90 - a, 90 + a, fill=colour, width=stroke)
    draw.arc(box_bot, 270 - a, 270 + a, fill=colour, width=stroke)
    ri = h * 0.36
    draw.ellipse((cx - ri, cy - ri, cx + ri, cy + ri), fill=iris)
    rp = ri * 0.45
    draw.ellipse((cx - rp, cy - rp, cx + rp, cy + rp), fill=(0, 0, 0, 0))
    rg = ri * 0.2
    gx, gy = cx + ri * 0.42, cy - ri * 0.42
    draw.ellipse((gx - rg, gy - rg, gx + rg, gy + rg), fill=colour)


def logo():
    k = 4
    w, h = 385, 96
    img = Image.new("RGBA", (w * k, h * k), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    light = (255, 255, 255, 255)
    accent = hexrgb("#9CCDEE")
    # the mark: the lens inside a thin aperture ring
    mx, my, mr = 48 * k, 48 * k, 40 * k
    d.ellipse((mx - mr, my - mr, mx + mr, my + mr), outline=(255, 255, 255, 110), width=2 * k)
    for n in range(6):  # short aperture ticks on the ring
        t = math.radians(n * 60 + 30)
        x0, y0 = mx + math.cos(t) * (mr - 1 * k), my + math.sin(t) * (mr - 1 * k)
        x1, y1 = mx + math.cos(t) * (mr - 7 * k), my + math.sin(t) * (mr - 7 * k)
        d.line((x0, y0, x1, y1), fill=(255, 255, 255, 110), width=2 * k)
    lens_mark(d, mx, my, 60 * k, light, accent)

    bold = ImageFont.truetype(LATO + "Lato-Bold.ttf", 44 * k)
    thin = ImageFont.truetype(LATO + "Lato-Light.ttf", 25 * k)
    x = 106 * k
    d.text((x - 2 * k, 48 * k), "Quorvex", font=bold, fill=light, anchor="ls")
    # letter-spaced second word
    spacing = 7.2 * k
    cx = x
    for ch in "TELVORA":
        d.text((cx, 80 * k), ch, font=thin, fill=accent, anchor="ls")
        cx += d.textlength(ch, font=thin) + spacing
    # a fine rule between the words
    d.line((x, 58 * k, cx - spacing, 58 * k), fill=(255, 255, 255, 90), width=k)
    img = img.resize((w, h), Image.LANCZOS)
    # a palette of 96 colours with alpha looks the same and is a quarter of the size
    img = img.quantize(colors=96, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE)
    img.save(out("logo.png"), optimize=True)


def favicon():
    k = 8
    img = Image.new("RGBA", (32 * k, 32 * k), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    top, bottom = hexrgb("#2E4A66"), hexrgb("#16263A")
    bg = Image.new("RGBA", img.size)
    bd = ImageDraw.Draw(bg)
    for y in range(32 * k):
        bd.line([(0, y), (32 * k, y)], fill=mix(top, bottom, y / (32 * k)))
    mask = Image.new("L", img.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, 32 * k - 1, 32 * k - 1), radius=7 * k, fill=255)
    img.paste(bg, (0, 0), mask)
    lens_mark(d, 16 * k, 16 * k, 27 * k, (255, 255, 255, 255), hexrgb("#9CCDEE"))
    small = img.resize((32, 32), Image.LANCZOS)
    small.save(out("favicon.png"), optimize=True)
    small.save(out("favicon.ico"), sizes=[(16, 16), (32, 32)])


def banner():
    w, h = 884, 165
    k = 2
    img = Image.new("RGB", (w * k, h * k))
    d = ImageDraw.Draw(img)
    left, right = hexrgb("#17273A"), hexrgb("#3A4F63")
    for x in range(w * k):
        t = (x / (w * k)) ** 1.3
        d.line([(x, 0), (x, h * k)], fill=mix(left, right, t)[:3])
    # a soft glow behind the logo, and a darker fall-off towards the bottom
    over = Image.new("RGBA", img.size, (0, 0, 0, 0))
    od = ImageDraw.Draw(over)
    od.ellipse((-60 * k, -120 * k, 520 * k, 230 * k), fill=(120, 170, 215, 38))
    over = over.filter(ImageFilter.GaussianBlur(60 * k))
    img = Image.alpha_composite(img.convert("RGBA"), over)
    shade = Image.new("RGBA", img.size, (0, 0, 0, 0))
    sd = ImageDraw.Draw(shade)
    for y in range(h * k):
        t = y / (h * k)
        sd.line([(0, y), (w * k, y)], fill=(0, 0, 0, int(60 * t * t)))
    img = Image.alpha_composite(img, shade)
    # concentric lens rings on the right-hand side
    rings = Image.new("RGBA", img.size, (0, 0, 0, 0))
    rd = ImageDraw.Draw(rings)
    cx, cy = 742 * k, 70 * k
    for n, r in enumerate((34, 58, 86, 118, 154, 194, 238)):
        a = max(14, 46 - n * 5)
        rd.ellipse((cx - r * k, cy - r * k, cx + r * k, cy + r * k), outline=(200, 225, 245, a),
                   width=k * (2 if n % 3 == 0 else 1))
    rd.ellipse((cx - 12 * k, cy - 12 * k, cx + 12 * k, cy + 12 * k), fill=(200, 225, 245, 40))
    # a few sweeping lines across the band
    for n in range(5):
        y0 = (28 + n * 26) * k
        rd.arc((300 * k, y0 - 260 * k, 1400 * k, y0 + 160 * k), 150, 200,
               fill=(200, 225, 245, 16), width=k)
    img = Image.alpha_composite(img, rings)
    # top and bottom edges
    d = ImageDraw.Draw(img)
    d.line([(0, 0), (w * k, 0)], fill=(110, 140, 168, 255), width=k)
    d.line([(0, (h - 3) * k), (w * k, (h - 3) * k)], fill=(34, 98, 142, 255), width=2 * k)
    d.line([(0, (h - 1) * k), (w * k, (h - 1) * k)], fill=(12, 20, 30, 255), width=k)
    img = img.resize((w, h), Image.LANCZOS).convert("RGB")
    img.save(out("banner.jpg"), quality=90, optimize=True)


def background():
    n = 128
    rnd = random.Random(20240517)
    base = Image.new("L", (n, n))
    base.putdata([rnd.randint(0, 255) for _ in range(n * n)])
    # blur a 3 x 3 tiling and keep the centre so the tile wraps without seams
    big = Image.new("L", (3 * n, 3 * n))
    for ty in range(3):
        for tx in range(3):
            big.paste(base, (tx * n, ty * n))
    big = big.filter(ImageFilter.GaussianBlur(0.8)).crop((n, n, 2 * n, 2 * n))
    pixels = []
    data = list(big.getdata())
    for y in range(n):
        for x in range(n):
            v = (data[y * n + x] - 128) / 128.0          # fine grain
            stripe = 1.6 if (x + y) % 8 == 0 else 0.0    # faint diagonal weave
            g = 0x57 + v * 5.0 + stripe
            g = max(0, min(255, int(round(g))))
            pixels.append((g, g, g))
    img = Image.new("RGB", (n, n))
    img.putdata(pixels)
    img.save(out("background.jpg"), quality=82, optimize=True)


def main():
    state_pictures()
    small_icons()
    error_picture()
    logo()
    favicon()
    banner()
    background()


if __name__ == "__main__":
    main()
