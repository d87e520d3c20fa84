// Reads back the QR codes a page drew: each SVG is drawn onto a canvas at four times the size the
// panel shows it and handed to the decoder as pixels.
import jsQR from 'jsqr';

const SIDE = 416;

/** The texts of the QR code drawings matched by a Playwright locator, in page order. */
export async function readQrCodes(locator) {
  const images = await locator.evaluateAll(
    (svgs, side) =>
      Promise.all(
        svgs.map(async (svg) => {
          const image = new Image();
          image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg.outerHTML)}`;
          await image.decode();
          const canvas = document.createElement('canvas');
          canvas.width = canvas.height = side;
          const context = canvas.getContext('2d');
          context.drawImage(image, 0, 0, side, side);
          return Array.from(context.getImageData(0, 0, side, side).data);
        }),
      ),
    SIDE,
  );
  return images.map((pixels) => jsQR(Uint8ClampedArray.from(pixels), SIDE, SIDE)?.data);
}
