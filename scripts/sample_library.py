#!/usr/bin/python3
"""Writes a sample library of a few hundred real files for looking at the windows with realistic
texts: EPUB books (long titles and authors, accented names, some with a plain cover drawn by
ImageMagick's `convert` when it is installed), PDFs, films and music.

    scripts/sample_library.py FOLDER [--changes]

Leaves FOLDER/books/{salon,poche}, FOLDER/movies and FOLDER/music. With --changes, adds,
modifies and removes a few books under FOLDER/books/salon, so that synchronising it again in the
program fills the change shelves.
scripts/try_catalogue.sh builds a catalogue from it and starts the program on it.
"""
import os
import random
import shutil
import subprocess
import sys
import zipfile

AUTHORS = [
    "Marguerite Yourcenar", "Gabriel García Márquez", "Françoise Sagan", "José Saramago",
    "Amélie Nothomb", "Honoré de Balzac", "Jorge Luis Borges", "Émile Zola", "Benito Pérez Galdós",
    "Ursula K. Le Guin", "Chimamanda Ngozi Adichie", "Władysław Stanisław Reymont",
    "Mario Vargas Llosa", "Annie Ernaux", "Stendhal", "Carlos Ruiz Zafón", "Joël Dicker",
    "Isabel Allende", "Dostoïevski, Fiodor Mikhaïlovitch", "Gustave Flaubert",
]
TITLES = [
    "Mémoires d'Hadrien", "Cien años de soledad", "Bonjour tristesse", "Ensayo sobre la ceguera",
    "Stupeur et tremblements", "La Comédie humaine — Études de mœurs : Scènes de la vie privée",
    "Ficciones", "L'Assommoir", "Fortunata y Jacinta, dos historias de casadas",
    "The Left Hand of Darkness", "Half of a Yellow Sun", "Les Paysans (Chłopi), saison par saison",
    "La ciudad y los perros", "Les Années", "Le Rouge et le Noir : chronique du XIXe siècle",
    "La sombra del viento", "La Vérité sur l'affaire Harry Quebert", "La casa de los espíritus",
    "Crime et Châtiment, traduction nouvelle avec notes, variantes et dossier critique",
    "Madame Bovary", "L'Œuvre au noir", "El amor en los tiempos del cólera", "Aimez-vous Brahms…",
    "Todos los nombres", "Hygiène de l'assassin", "Eugénie Grandet", "El Aleph", "Germinal",
    "Misericordia", "A Wizard of Earthsea", "Americanah", "Conversación en La Catedral",
    "La Place", "La Chartreuse de Parme", "El juego del ángel", "Le Livre des Baltimore",
    "Paula", "Les Frères Karamazov", "Salammbô", "Une femme",
]
FILMS = [
    "Le Fabuleux Destin d'Amélie Poulain (2001)", "Mujeres al borde de un ataque de nervios (1988)",
    "La Règle du jeu", "El laberinto del fauno", "Les Parapluies de Cherbourg", "Roma (2018)",
    "Portrait de la jeune fille en feu", "Todo sobre mi madre", "Jeanne Dielman, 23 quai du Commerce, 1080 Bruxelles",
    "El espíritu de la colmena", "Cléo de 5 à 7", "Y tu mamá también", "La Haine", "Volver",
    "Le Charme discret de la bourgeoisie", "Amores perros", "Playtime", "Relatos salvajes",
]
MUSIC = {
    ("Édith Piaf", "La Vie en rose — intégrale 1946-1963"): ["La Vie en rose", "Non, je ne regrette rien",
                                                             "L'Hymne à l'amour", "Milord", "Padam padam"],
    ("Mercedes Sosa", "Cantora, un viaje íntimo"): ["Gracias a la vida", "Alfonsina y el mar",
                                                     "Zamba para no morir", "Todo cambia"],
    ("Jacques Brel", "Les Marquises"): ["Jojo", "Orly", "Les Remparts de Varsovie", "La ville s'endormait"],
    ("Rosalía", "El mal querer"): ["Malamente (Cap.1: Augurio)", "Que no salga la luna (Cap.2: Boda)",
                                    "Pienso en tu mirá (Cap.3: Celos)", "Bagdad (Cap.7: Liturgia)"],
    ("Françoise Hardy", "Comment te dire adieu"): ["Comment te dire adieu", "La Mer, les étoiles et le vent",
                                                    "Il n'y a pas d'amour heureux"],
}


def write_epub(path, title, author, cover):
    manifest = '<item id="text" href="text.xhtml" media-type="application/xhtml+xml"/>'
    meta = ""
    if cover:
        manifest += '<item id="cover" href="cover.jpg" media-type="image/jpeg" properties="cover-image"/>'
        meta = '<meta name="cover" content="cover"/>'
    opf = (
        '<?xml version="1.0" encoding="utf-8"?>\n'
        '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">'
        '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
        f'<dc:identifier id="id">sample-{abs(hash(path))}</dc:identifier>'
        f"<dc:title>{escape(title)}</dc:title><dc:creator>{escape(author)}</dc:creator>"
        f"<dc:language>fr</dc:language>{meta}</metadata>"
        f'<manifest>{manifest}</manifest><spine><itemref idref="text"/></spine></package>'
    )
    container = (
        '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
        '<rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/>'
        "</rootfiles></container>"
    )
    text = f'<html xmlns="http://www.w3.org/1999/xhtml"><body><h1>{escape(title)}</h1></body></html>'
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", container, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("content.opf", opf, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("text.xhtml", text, compress_type=zipfile.ZIP_DEFLATED)
        if cover:
            z.writestr("cover.jpg", cover, compress_type=zipfile.ZIP_STORED)


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def draw_cover(hue, scratch):
    """A cover drawn by ImageMagick, or None when it is not installed."""
    if not shutil.which("convert"):
        return None
    out = os.path.join(scratch, "cover.jpg")
    colour = f"hsl({hue},60%,35%)"
    # A gradient only: setting the title in it costs seconds a cover on a busy machine.
    subprocess.run(["convert", "-size", "300x450", f"gradient:{colour}-black", "-quality", "80", out],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


def write_pdf(path, title, author):
    info = f"<< /Title ({title.encode('latin-1', 'replace').decode('latin-1')}) /Author ({author.encode('latin-1', 'replace').decode('latin-1')}) >>"
    objects = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        info,
    ]
    body = b"%PDF-1.4\n"
    offsets = []
    for i, obj in enumerate(objects, 1):
        offsets.append(len(body))
        body += f"{i} 0 obj\n{obj}\nendobj\n".encode("latin-1")
    xref = len(body)
    body += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for off in offsets:
        body += f"{off:010d} 00000 n \n".encode()
    body += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R /Info 4 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    with open(path, "wb") as f:
        f.write(body)


def safe(name):
    return "".join("_" if c in '/\\:*?"<>|' else c for c in name)


def build(folder):
    rng = random.Random(7)
    scratch = os.path.join(folder, ".scratch")
    os.makedirs(scratch, exist_ok=True)
    count = 0
    for shelf, volumes in (("salon", 3), ("poche", 2)):
        for n in range(volumes * len(TITLES) // 2):
            title = TITLES[(n * 7 + len(shelf)) % len(TITLES)]
            author = AUTHORS[(n * 3 + volumes) % len(AUTHORS)]
            if n >= len(TITLES):
                title = f"{title}, tome {n // len(TITLES) + 1}"
            where = os.path.join(folder, "books", shelf, safe(author))
            os.makedirs(where, exist_ok=True)
            base = os.path.join(where, safe(title))
            cover = draw_cover((n * 37) % 360, scratch) if n % 3 == 0 else None
            write_epub(base + ".epub", title, author, cover)
            count += 1
            if n % 5 == 0:
                write_pdf(base + ".pdf", title, author)
                count += 1
    for n, film in enumerate(FILMS * 4):
        where = os.path.join(folder, "movies", "Cinéma d'auteur" if n % 2 else "Cine en español")
        os.makedirs(where, exist_ok=True)
        suffix = ["", " — version restaurée", " (VOSTFR)", " [Director's cut]"][n // len(FILMS)]
        ext = [".mkv", ".mp4", ".avi"][n % 3]
        with open(os.path.join(where, safe(film + suffix) + ext), "wb") as f:
            f.write(os.urandom(rng.randint(2000, 60000)))
        count += 1
    for (artist, album), tracks in MUSIC.items():
        for disc in (1, 2):
            where = os.path.join(folder, "music", safe(artist), safe(album) + (f" (CD {disc})" if disc > 1 else ""))
            os.makedirs(where, exist_ok=True)
            for i, track in enumerate(tracks * 3, 1):
                ext = ".flac" if disc == 1 else ".mp3"
                with open(os.path.join(where, f"{i:02d} - {safe(track)}{ext}"), "wb") as f:
                    f.write(os.urandom(rng.randint(1000, 30000)))
                count += 1
    shutil.rmtree(scratch)
    return count


def change(folder):
    """A few new, modified and removed files for the change shelves."""
    salon = os.path.join(folder, "books", "salon")
    authors = sorted(os.listdir(salon))
    for i, author in enumerate(authors[:4]):
        where = os.path.join(salon, author)
        write_epub(os.path.join(where, f"Nouveauté {i + 1} — inédit retrouvé dans les archives.epub"),
                   f"Nouveauté {i + 1} — inédit retrouvé dans les archives", author.replace("_", " "), None)
    for author in authors[4:8]:
        where = os.path.join(salon, author)
        first = sorted(os.listdir(where))[0]
        with open(os.path.join(where, first), "ab") as f:
            f.write(b"\0" * 64)
    for author in authors[8:10]:
        where = os.path.join(salon, author)
        os.remove(os.path.join(where, sorted(os.listdir(where))[-1]))


def main():
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        print(__doc__)
        return 2
    folder = sys.argv[1]
    if "--changes" in sys.argv[2:]:
        change(folder)
        return 0
    shutil.rmtree(folder, ignore_errors=True)
    print(f"{build(folder)} files under {folder}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
