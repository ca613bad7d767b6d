"""Checks a COCO file written by the annotation export: validates it against
a JSON schema of the COCO detection format and rasterises the polygon of
every annotation into a mask. Prints one JSON line per annotation with the
mask's pixel count and bounds. Used by the export tests:
python3 coco_check.py FILE"""
import json
import sys

import jsonschema
from PIL import Image, ImageDraw

NUMBER = {"type": "number"}
SCHEMA = {
    "type": "object",
    "required": ["info", "licenses", "categories", "images", "annotations"],
    "properties": {
        "info": {
            "type": "object",
            "required": ["description", "version", "year", "contributor", "date_created"],
            "properties": {"year": {"type": "integer"}, "date_created": {"type": "string", "format": "date-time"}},
        },
        "licenses": {"type": "array"},
        "categories": {
            "type": "array",
            "items": {
                "type": "object",
                "required": ["id", "name", "supercategory"],
                "properties": {"id": {"type": "integer", "minimum": 1}, "name": {"type": "string"}},
            },
        },
        "images": {
            "type": "array",
            "items": {
                "type": "object",
                "required": ["id", "file_name", "width", "height"],
                "properties": {
                    "id": {"type": "integer", "minimum": 1},
                    "file_name": {"type": "string"},
                    "width": {"type": "integer", "minimum": 1},
                    "height": {"type": "integer", "minimum": 1},
                },
            },
        },
        "annotations": {
            "type": "array",
            "items": {
                "type": "object",
                "required": ["id", "image_id", "category_id", "bbox", "area", "iscrowd", "segmentation"],
                "properties": {
                    "id": {"type": "integer", "minimum": 1},
                    "image_id": {"type": "integer", "minimum": 1},
                    "category_id": {"type": "integer", "minimum": 1},
                    "bbox": {"type": "array", "items": NUMBER, "minItems": 4, "maxItems": 4},
                    "area": NUMBER,
                    "iscrowd": {"enum": [0, 1]},
                    "segmentation": {
                        "type": "array",
                        "minItems": 1,
                        "items": {"type": "array", "items": NUMBER, "minItems": 6},
                    },
                },
            },
        },
    },
}


def main(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    jsonschema.validate(doc, SCHEMA, format_checker=jsonschema.FormatChecker())
    images = {img["id"]: img for img in doc["images"]}
    categories = {c["id"] for c in doc["categories"]}
    ids = [a["id"] for a in doc["annotations"]]
    if len(set(ids)) != len(ids):
        raise SystemExit("duplicate annotation ids")
    for ann in doc["annotations"]:
        image = images[ann["image_id"]]
        if ann["category_id"] not in categories:
            raise SystemExit("unknown category %s" % ann["category_id"])
        for poly in ann["segmentation"]:
            if len(poly) % 2:
                raise SystemExit("odd coordinate count")
        mask = Image.new("1", (image["width"], image["height"]), 0)
        draw = ImageDraw.Draw(mask)
        for poly in ann["segmentation"]:
            draw.polygon([(poly[i], poly[i + 1]) for i in range(0, len(poly), 2)], fill=1)
        pixels = sum(mask.getdata())
        print(json.dumps({"id": ann["id"], "pixels": pixels, "bounds": mask.getbbox()}))


if __name__ == "__main__":
    main(sys.argv[1])
