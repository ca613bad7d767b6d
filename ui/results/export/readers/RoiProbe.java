// Opens ROI files or a ROI-set ZIP with ImageJ's own decoder and prints one
// line per ROI: entry name, type name, bounds, stroke colour and width.
// Used by the annotation export tests: java -cp ij.jar RoiProbe.java FILE...
import ij.gui.Roi;
import ij.io.RoiDecoder;
import java.awt.Color;
import java.awt.Rectangle;
import java.io.ByteArrayOutputStream;
import java.io.FileInputStream;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;

public class RoiProbe {
  static void print(String name, Roi roi) {
    if (roi == null) {
      System.out.println(name + "\tNULL");
      return;
    }
    Rectangle b = roi.getBounds();
    Color c = roi.getStrokeColor();
    String color = c == null ? "none" : String.format("%02x%02x%02x%02x", c.getAlpha(), c.getRed(), c.getGreen(), c.getBlue());
    System.out.println(name + "\t" + roi.getTypeAsString() + "\t" + b.x + "\t" + b.y + "\t" + b.width + "\t" + b.height + "\t" + color + "\t" + roi.getStrokeWidth());
  }

  static byte[] readAll(InputStream in) throws Exception {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] buf = new byte[8192];
    int n;
    while ((n = in.read(buf)) > 0) out.write(buf, 0, n);
    return out.toByteArray();
  }

  public static void main(String[] args) throws Exception {
    System.setProperty("java.awt.headless", "true");
    for (String file : args) {
      if (file.endsWith(".zip")) {
        try (ZipInputStream zip = new ZipInputStream(new FileInputStream(file), StandardCharsets.UTF_8)) {
          ZipEntry entry;
          while ((entry = zip.getNextEntry()) != null) {
            print(entry.getName(), RoiDecoder.openFromByteArray(readAll(zip)));
          }
        }
      } else {
        print(Path.of(file).getFileName().toString(), RoiDecoder.openFromByteArray(Files.readAllBytes(Path.of(file))));
      }
    }
  }
}
