変換失敗: /tmp/po/p10.png -> 画像が大きすぎます（935820 x 854554 ピクセル、上限 268 メガピクセル）
変換失敗: /tmp/po/p3.png -> 画像が大きすぎます（25200 x 33300 ピクセル、上限 268 メガピクセル）
変換失敗: /tmp/po/p6.png -> 画像を読めません (Unable to read image data)
変換失敗: /tmp/po/p7.png -> 画像を読めません (Unable to read image data)
変換失敗: /tmp/po/p8.png -> 画像を読めません (Unable to read image data)
変換失敗: /tmp/po/p9.png -> 画像を読めません (Unable to read image data)
変換失敗: /tmp/po/p97.png -> 画像を読めません (Unable to read image data)
