import QtQuick
import QtPositioning
import TarnLocal.Map

// The route of the vehicle during an incident on OpenStreetMap raster tiles.
// Inputs (context properties, set only when the track has points): "mapCenter", the
// first point, and "pointsList", every point. Nothing goes back to the program.
Item {
    id: root
    anchors.fill: parent

    Item {
        id: map
        objectName: "map"
        anchors.fill: parent
        clip: true

        // Tile source. The one place that names the public tile server (tiles are
        // {z}/{x}/{y}.png under it); the program may choose another source ("tileSource":
        // a server of the operator's own, an MBTiles file, or none at all).
        property string tileBaseUrl: "https://tile.openstreetmap.org"
        readonly property bool ownTileSource: typeof tileSource !== "undefined"
                                              && !tileSource.publicServer
        readonly property string tileTemplate: ownTileSource ? tileSource.urlTemplate
                                                             : tileBaseUrl + "/{z}/{x}/{y}.png"

        function tileUrl(z, x, y) {
            return tileTemplate.split("{z}").join(z).split("{x}").join(x).split("{y}").join(y)
        }

        // Without a track the map stays where a map opens by default.
        property var center: typeof mapCenter !== "undefined"
                             ? QtPositioning.coordinate(mapCenter.latitude, mapCenter.longitude)
                             : QtPositioning.coordinate(51.5073, -0.1277)
        property real zoomLevel: 15

        readonly property real maxLatitude: 85.05112878
        // Everything the tiles and the track are placed by, worked out in one binding so
        // that a zoom or centre change never shows them a half-updated mix of values.
        readonly property var view: layout(center, zoomLevel, width, height)

        function worldX(longitude, zoom) {
            return (longitude + 180) / 360 * 256 * Math.pow(2, zoom)
        }

        function worldY(latitude, zoom) {
            var lat = Math.max(-maxLatitude, Math.min(maxLatitude, latitude))
            var s = Math.sin(lat * Math.PI / 180)
            return (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * 256 * Math.pow(2, zoom)
        }

        function layout(c, zoom, w, h) {
            var tileZoom = Math.max(0, Math.min(19, Math.round(zoom)))
            var tileSize = 256 * Math.pow(2, zoom - tileZoom)
            var left = worldX(c.longitude, zoom) - w / 2
            var top = worldY(c.latitude, zoom) - h / 2
            return {
                zoom: zoom, width: w, height: h, left: left, top: top,
                tileZoom: tileZoom, tileSize: tileSize, tileCount: Math.pow(2, tileZoom),
                firstX: Math.floor(left / tileSize), firstY: Math.floor(top / tileSize),
                // Enough slots for any offset; slots outside the view load nothing.
                columns: Math.ceil(w / tileSize) + 1, rows: Math.ceil(h / tileSize) + 1
            }
        }

        // Slot (column, row) keeps the tile whose index is congruent to it, so a drag
        // that crosses a tile edge reloads one row or column instead of every slot.
        function slotTile(slot, first, count) {
            return first + (((slot - first) % count) + count) % count
        }

        // Where slot `index` sits and what it shows in view `v`, worked out at once: an
        // image source put together from separately updated parts would, for a moment,
        // name a tile of the old row and the new column (or zoom) and load it.
        function slot(index, v) {
            var tileX = slotTile(index % v.columns, v.firstX, v.columns)
            var tileY = slotTile(Math.floor(index / v.columns), v.firstY, v.rows)
            var left = tileX * v.tileSize - v.left
            var top = tileY * v.tileSize - v.top
            var inView = left < v.width && left + v.tileSize > 0
                         && top < v.height && top + v.tileSize > 0
                         && tileY >= 0 && tileY < v.tileCount
                         // Not before the scene has its size: a tile asked for then
                         // belongs to a slot that the first layout throws away.
                         && v.width > 0 && v.height > 0
            var column = ((tileX % v.tileCount) + v.tileCount) % v.tileCount
            return {
                left: left, top: top, size: v.tileSize,
                source: inView && tileTemplate !== "" ? tileUrl(v.tileZoom, column, tileY) : ""
            }
        }

        Rectangle {
            anchors.fill: parent
            color: "#e8e6e1"
        }

        Repeater {
            model: map.view.columns * map.view.rows
            delegate: Image {
                readonly property var tile: map.slot(index, map.view)

                objectName: "tile"
                x: tile.left
                y: tile.top
                width: tile.size
                height: tile.size
                asynchronous: true
                cache: true
                smooth: true
                // Decoded at the size a tile is drawn (times the device pixel ratio), not
                // at whatever size a tile source holds it.
                sourceSize: Qt.size(256, 256)
                source: tile.source
            }
        }

        // The whole route in one item, drawn for the view: whatever the track's length, a
        // frame costs about what it shows.
        RouteTrack {
            id: track
            objectName: "track"
            anchors.fill: parent
            pointsContextProperty: "pointsList"
            zoom: map.view.zoom
            viewLeft: map.view.left
            viewTop: map.view.top
        }

        MouseArea {
            id: mouseArea
            objectName: "mouseArea"
            anchors.fill: parent
            cursorShape: Qt.ArrowCursor

            property real startLat: map.center.latitude
            property real startLon: map.center.longitude
            property real startX: 0
            property real startY: 0

            onPressed: (mouse) => {
                startLat = map.center.latitude
                startLon = map.center.longitude
                startX = mouse.x
                startY = mouse.y
            }

            // Degrees per pixel, the same for both axes: the content follows the pointer.
            // Zoomed out, a short drag covers more than the world; a coordinate past the
            // poles or the date line is invalid and would blank the map for good, so the
            // centre stops at the map's edge north and south and goes round east and west.
            onPositionChanged: (mouse) => {
                var factor = Math.pow(2, 15 - map.zoomLevel) * 0.00005
                var lat = startLat + (mouse.y - startY) * factor
                var lon = startLon - (mouse.x - startX) * factor
                lat = Math.max(-map.maxLatitude, Math.min(map.maxLatitude, lat))
                lon = ((lon + 180) % 360 + 360) % 360 - 180
                map.center = QtPositioning.coordinate(lat, lon)
            }

            onWheel: (wheel) => {
                var step = wheel.angleDelta.y < 0 ? -1 : 1
                map.zoomLevel = Math.max(1, Math.min(18, map.zoomLevel + step))
            }

            onContainsMouseChanged: cursorShape = containsMouse ? Qt.ClosedHandCursor : Qt.ArrowCursor
        }

        // Linked with the incident chart in time: the marker shows where the vehicle was at
        // the chart's cursor, and pointing at the track (a click pins) moves that cursor; the
        // host hears of it from the track item, by its object name. Only watching the
        // pointer: the mouse area above still gets every press to pan.
        HoverHandler {
            onPointChanged: if (hovered) track.pointerMoved(point.position)
            onHoveredChanged: if (!hovered) track.pointerLeft()
        }

        Connections {
            target: mouseArea
            // A click is a press and release without a drag.
            function onClicked(mouse) {
                if (Math.abs(mouse.x - mouseArea.startX) + Math.abs(mouse.y - mouseArea.startY) <= 3)
                    track.pointerClicked(Qt.point(mouse.x, mouse.y))
            }
        }

        // Above the track and its end rings; moved by the track at most once a frame.
        Rectangle {
            objectName: "timeMarker"
            readonly property real diameter: 18 + 2 * border.width
            visible: track.markerShown
            x: track.markerShown ? track.markerPosition.x - diameter / 2 : 0
            y: track.markerShown ? track.markerPosition.y - diameter / 2 : 0
            width: diameter
            height: diameter
            radius: diameter / 2
            antialiasing: true
            color: "#DCD174"
            border.color: "#13385F"
            border.width: 3
        }
    }

    // Required by the public tile server's usage policy; other sources credit what they
    // say (an MBTiles file's own attribution) or the server they come from.
    Rectangle {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        width: Math.min(attribution.implicitWidth + 8, parent.width)
        height: attribution.implicitHeight + 4
        color: "#b3ffffff"
        visible: attribution.text !== ""

        Text {
            id: attribution
            objectName: "attribution"
            anchors.centerIn: parent
            width: parent.width - 8
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideLeft
            textFormat: Text.PlainText
            text: typeof tileSource !== "undefined" ? tileSource.attribution
                                                    : "© OpenStreetMap contributors"
            font.family: "Inter"
            font.pixelSize: 11
            color: "#333333"
        }
    }

    // When no tiles can be had: one small note in the corner, the reason on hovering it.
    Rectangle {
        id: tilesNote
        objectName: "tilesUnavailable"
        readonly property string toolTip: typeof tileSource !== "undefined"
                                          ? tileSource.unavailableReason : ""
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 6
        width: tilesNoteText.implicitWidth + 12
        height: tilesNoteText.implicitHeight + 6
        radius: 3
        color: "#d9ffffff"
        border.color: "#13385F"
        border.width: 1
        visible: toolTip !== ""

        Text {
            id: tilesNoteText
            objectName: "tilesUnavailableText"
            anchors.centerIn: parent
            text: "Подложка карты недоступна"
            textFormat: Text.PlainText
            font.family: "Inter"
            font.pixelSize: 11
            color: "#13385F"
        }

        HoverHandler {
            id: tilesNoteHover
        }

        Rectangle {
            objectName: "tilesUnavailableToolTip"
            anchors.left: parent.left
            anchors.top: parent.bottom
            anchors.topMargin: 4
            width: Math.min(tilesNoteReason.implicitWidth, root.width - 24) + 10
            height: tilesNoteReason.implicitHeight + 6
            color: "#fffff8dc"
            border.color: "#a6a6a6"
            visible: tilesNoteHover.hovered

            Text {
                id: tilesNoteReason
                x: 5
                y: 3
                width: Math.min(implicitWidth, root.width - 24)
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: tilesNote.toolTip
                font.family: "Inter"
                font.pixelSize: 11
                color: "#333333"
            }
        }
    }
}
