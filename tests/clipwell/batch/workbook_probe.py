"""What spreadsheet programs see in a workbook, as JSON on standard output.

  workbook_probe.py make-openpyxl OUT.xlsx   a user's task workbook as openpyxl writes it
  workbook_probe.py openpyxl FILE.xlsx       cells, styles and sheet settings as openpyxl reads them
  workbook_probe.py fods FILE.fods           cells and their fonts as LibreOffice saved them (flat XML)
"""
import json
import sys
import xml.etree.ElementTree as ET


def make_openpyxl(path):
    import openpyxl
    from openpyxl.comments import Comment
    from openpyxl.styles import Font, PatternFill

    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "视频任务"
    sheet.append(["本地视频文件路径", "在线视频地址", "转换状态", "输出文件路径", "备注"])
    for cell in sheet[1]:
        cell.font = Font(bold=True)
    for column, width in zip("ABCDE", (42, 52, 28, 58, 20)):
        sheet.column_dimensions[column].width = width
    sheet.freeze_panes = "A2"
    sheet.auto_filter.ref = "A1:D1"
    sheet.append(["clips/talk.mp4", None, "失败：旧的错误", "/old/output.md", "第一条"])
    sheet.append([None, "看看这个视频 https://www.bilibili.com/video/BV1xx411c7mD 分享", None, None, 42])
    sheet.append([None, None, None, None, "=E3*2"])
    sheet["E2"].font = Font(italic=True, color="FFFF0000")
    sheet["E3"].fill = PatternFill("solid", fgColor="FFFFFF00")
    sheet["C2"].font = Font(color="FF0000FF")
    sheet["E2"].comment = Comment("用户的批注", "user")
    notes = book.create_sheet("说明")
    notes["A1"] = "每行填写一个视频"
    notes["B1"] = 3.5
    notes["C1"] = True
    book.save(path)


def colour(color):
    if color is None:
        return None
    return color.rgb if isinstance(color.rgb, str) else "theme %s" % color.theme


def describe_openpyxl(path):
    import openpyxl

    book = openpyxl.load_workbook(path)
    result = {"sheets": book.sheetnames}
    for sheet in book.worksheets:
        cells = {}
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is None and not cell.has_style:
                    continue
                cells[cell.coordinate] = {
                    "value": None if cell.value is None else str(cell.value),
                    "bold": bool(cell.font.b),
                    "italic": bool(cell.font.i),
                    "color": colour(cell.font.color),
                    "fill": str(cell.fill.fgColor.rgb) if cell.fill.fill_type else None,
                    "format": cell.number_format,
                    "comment": cell.comment.text if cell.comment else None,
                }
        result[sheet.title] = {
            "cells": cells,
            "freeze": sheet.freeze_panes,
            "filter": sheet.auto_filter.ref,
            "widths": {key: dim.width for key, dim in sorted(sheet.column_dimensions.items()) if dim.customWidth},
        }
    print(json.dumps(result, ensure_ascii=False))


NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
}


def q(prefix, name):
    return "{%s}%s" % (NS[prefix], name)


def column_letters(number):
    letters = ""
    while number:
        number, rest = divmod(number - 1, 26)
        letters = chr(65 + rest) + letters
    return letters


def describe_fods(path):
    root = ET.parse(path).getroot()
    fonts = {}
    for style in root.iter(q("style", "style")):
        props = style.find(q("style", "text-properties"))
        if props is None:
            continue
        weights = {props.get(q("fo", "font-weight")), props.get(q("style", "font-weight-asian"))}
        fonts[style.get(q("style", "name"))] = {"bold": "bold" in weights, "color": props.get(q("fo", "color"))}
    result = {"sheets": []}
    for table in root.iter(q("table", "table")):
        name = table.get(q("table", "name"))
        result["sheets"].append(name)
        cells = {}
        row_number = 0
        for row in table.iter(q("table", "table-row")):
            repeat = int(row.get(q("table", "number-rows-repeated"), "1"))
            row_number += 1
            column = 0
            for cell in row:
                if cell.tag not in (q("table", "table-cell"), q("table", "covered-table-cell")):
                    continue
                span = int(cell.get(q("table", "number-columns-repeated"), "1"))
                column += 1
                text = "\n".join("".join(p.itertext()) for p in cell.findall(q("text", "p")))
                if text:
                    font = fonts.get(cell.get(q("table", "style-name")), {"bold": False, "color": None})
                    cells["%s%d" % (column_letters(column), row_number)] = dict(value=text, **font)
                column += span - 1
            row_number += repeat - 1
        result[name] = {"cells": cells}
    print(json.dumps(result, ensure_ascii=False))


if __name__ == "__main__":
    command, path = sys.argv[1], sys.argv[2]
    {"make-openpyxl": make_openpyxl, "openpyxl": describe_openpyxl, "fods": describe_fods}[command](path)
